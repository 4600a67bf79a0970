/* A third-party RTSP server for interop tests: serves a live RTP/JPEG test
 * picture at rtsp://127.0.0.1:<port>/webcam, prints the port on standard
 * output and runs until its standard input closes. */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <stdio.h>

/* Binds an RTSP server to loopback on a port the system picks, then serves it from the GLib main
   loop. Attaching comes before printing, since the port is unknown until then. The same loop
   watches standard input, and when that ends the callback quits the loop, so main goes on to
   release its references. */
static gboolean OnStdin(GIOChannel* channel, GIOCondition condition, gpointer loop)
{
    gchar buffer[64];
    gsize n = 0;
    /* Input that does arrive is read and thrown away; end of file gives a status other than NORMAL
       and so quits too. */
    if ((condition & (G_IO_HUP | G_IO_ERR)) ||
        g_io_channel_read_chars(channel, buffer, sizeof buffer, &n, NULL) != G_IO_STATUS_NORMAL || n == 0) {
        g_main_loop_quit((GMainLoop*)loop);
        return FALSE;
    }
    return TRUE;
}

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, "0");
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(
        factory, "( videotestsrc is-live=true ! video/x-raw,format=I420,width=1280,height=720 ! jpegenc ! "
                 "rtpjpegpay name=pay0 pt=26 )");
    gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_UDP);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    gst_rtsp_mount_points_add_factory(mounts, "/webcam", factory);
    /* The getter returned a reference of its own; the factory now belongs to the mount points. */
    g_object_unref(mounts);
    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "cannot attach the RTSP server\n");
        return 1;
    }
    printf("%d\n", gst_rtsp_server_get_bound_port(server));
    /* Standard output to a pipe is buffered, so without the flush a waiting parent would not see
       the port. */
    fflush(stdout);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, OnStdin, loop);
    g_main_loop_run(loop);
    g_io_channel_unref(in);
    g_object_unref(server);
    g_main_loop_unref(loop);
    return 0;
}
