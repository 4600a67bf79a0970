/*
 * Draws bitmaps into an existing X11 window through an X connection opened for that window alone.
 * Open connects, registers the connection so that the process-wide Xlib error handlers can find
 * its state, and records the window's size and pixel format. A drawing reads pending events, clips
 * the destination to the window, fits one reusable image to the visible part, renders into it and
 * puts it to the window. The image is a shared-memory segment where the server can attach it and
 * an ordinary one otherwise. Errors come back through flags that the handlers set, so later steps
 * look at those flags before going on.
 */
#include "platform/X11Window.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/Diagnostics.h"

namespace tarvex::platform {

// The registry and the I/O exit handler hold raw pointers to this block, so it must stay at one
// address and be unregistered before it is freed.
struct X11Window::Impl {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    // Follows ConfigureNotify events read by PollEvents; clipping uses this size without asking
    // the server.
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;

    // Whether shared memory is to be tried; one failed attempt turns it off for the window's life.
    // shmAttached tells whether the current image really is shared.
    bool useShm = false;
    XShmSegmentInfo shm{};
    bool shmAttached = false;
    XImage* image = nullptr;
    bool fastFormat = false; // image pixels are 0x00RRGGBB words in host order
    // Packed 0x00RRGGBB rows, drawn into when fastFormat is false; Put converts them into the
    // image.
    std::vector<uint32_t> scratch;
    // A shared-memory put the server may still be reading: the image is not
    // written again before a round trip (the frame's Flush, as a rule).
    bool putPending = false;
    Canvas rowsCanvas; // the canvas of a drawing row by row in progress

    // Written by the error handlers, which run on the thread using the display.
    std::atomic<bool> gone{false};
    // The connection itself is dead: Xlib must not be called on it again,
    // not even to close it (its calls can block for good on a lost server).
    std::atomic<bool> connectionLost{false};
    // Requests fail asynchronously, so this is cleared before a request and read after an XSync.
    std::atomic<int> lastError{0};
    std::atomic<bool> reported{false};

    void DestroyImage();
    bool EnsureImage(int32_t width, int32_t height);
    void PollEvents();
    void AwaitPut();
    // Invisible means that no part of the destination lies in the window: Draw counts it as
    // success, BeginRows as nothing to do.
    enum class Prepared { Failed, Invisible, Ready };
    Prepared Prepare(const Rect& dest, Canvas* canvas);
    bool Put(const Canvas& canvas);
};

namespace {

constexpr const char* kCaption = "X11";

std::mutex g_mutex; // guards the three below
std::unordered_map<Display*, X11Window::Impl*> g_windows;
XErrorHandler g_previousHandler = nullptr;
XIOErrorHandler g_previousIoHandler = nullptr;
bool g_threadsInitialised = false;

// The lock is let go before the caller uses the pointer, so a window has to stay registered as
// long as calls on its display can report errors.
X11Window::Impl* FindWindow(Display* display)
{
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(display);
    return it == g_windows.end() ? nullptr : it->second;
}

// Errors on connections that are not ours go to the handler that was installed before. It is
// called with g_mutex released, so it may itself reach code that takes the lock.
int OnXError(Display* display, XErrorEvent* event)
{
    X11Window::Impl* w = FindWindow(display);
    if (w == nullptr) {
        XErrorHandler previous;
        {
            std::lock_guard lock(g_mutex);
            previous = g_previousHandler;
        }
        return previous != nullptr ? previous(display, event) : 0;
    }
    w->lastError = event->error_code;
    // Just an error that names our own window marks it gone; one about another resource, such as a
    // refused shared segment, is merely recorded in lastError.
    if ((event->error_code == BadWindow || event->error_code == BadDrawable) && event->resourceid == w->window)
        w->gone = true;
    // One message per window, or a failing request repeated for each frame would flood the user.
    // XGetErrorText sends no request, which an error handler must not do.
    if (!w->reported.exchange(true)) {
        char name[128] = {};
        XGetErrorText(display, event->error_code, name, sizeof name);
        char text[256];
        std::snprintf(text, sizeof text, "error %d (%s), request %d.%d, resource 0x%lx; window 0x%lx", event->error_code,
                      name, event->request_code, event->minor_code, event->resourceid, w->window);
        ShowMessage(kCaption, text);
    }
    return 0;
}

// One loss can arrive here twice, from the I/O handler and from the exit handler; the exchange
// lets a single message through. connectionLost is set first, so it holds even when the window was
// already gone.
void ReportLostConnection(X11Window::Impl* w)
{
    w->connectionLost = true;
    if (w->gone.exchange(true))
        return;
    char text[128];
    std::snprintf(text, sizeof text, "connection to the X server lost; window 0x%lx is no longer drawn", w->window);
    ShowMessage(kCaption, text);
}

// Xlib calls the process-wide handler first, then the connection's exit
// handler. For our connections neither ends the process: returning leaves
// the connection marked dead, and every later call on it does nothing.
int OnIoError(Display* display)
{
    if (X11Window::Impl* w = FindWindow(display)) {
        ReportLostConnection(w);
        return 0;
    }
    XIOErrorHandler previous;
    {
        std::lock_guard lock(g_mutex);
        previous = g_previousIoHandler;
    }
    return previous != nullptr ? previous(display) : 0;
}

void OnIoErrorExit(Display*, void* data)
{
    ReportLostConnection(static_cast<X11Window::Impl*>(data));
}

// Thread mode and the error handlers. They are put back in front at every
// new connection, keeping whatever the host installed since as the ones its
// own connections' errors go to.
void PrepareXlib()
{
    std::lock_guard lock(g_mutex);
    if (!g_threadsInitialised) {
        XInitThreads();
        g_threadsInitialised = true;
    }
    // Each setter returns the handler it replaced. When that is already ours it is not saved, or
    // foreign errors would be forwarded to our own handler without end.
    XErrorHandler current = XSetErrorHandler(OnXError);
    if (current != OnXError)
        g_previousHandler = current;
    XIOErrorHandler currentIo = XSetIOErrorHandler(OnIoError);
    if (currentIo != OnIoError)
        g_previousIoHandler = currentIo;
}

void Register(Display* display, X11Window::Impl* w)
{
    std::lock_guard lock(g_mutex);
    g_windows[display] = w;
}

void Unregister(Display* display, X11Window::Impl* w)
{
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(display);
    // Once a display is closed, Xlib may hand its address to a new connection. The pointer
    // comparison keeps a late Unregister from removing the newer window's entry.
    if (it != g_windows.end() && it->second == w)
        g_windows.erase(it);
}

int MaskShift(unsigned long mask)
{
    // An empty mask gives 0 because countr_zero would return the type's full width, which is no
    // valid shift. Mask 0xF800 gives 11.
    return mask == 0 ? 0 : std::countr_zero(mask);
}

int MaskBits(unsigned long mask)
{
    return std::popcount(mask);
}

// Scales an 8-bit value to the mask's width and moves it into place. With mask 0xF800 (5 bits),
// 200 becomes 200 >> 3 = 25, then 25 << 11 = 0xC800; with a 10-bit mask it becomes 200 << 2 = 800
// before the move. The mask's bits are taken to be adjacent.
unsigned long Channel(uint32_t value8, unsigned long mask)
{
    const int bits = MaskBits(mask);
    if (bits == 0)
        return 0;
    const unsigned long scaled = bits >= 8 ? (value8 << (bits - 8)) : (value8 >> (8 - bits));
    return (scaled << MaskShift(mask)) & mask;
}

// What is left behind on a lost connection is left on purpose; the leak
// checker is told so.
void KeepOnPurpose([[maybe_unused]] const void* memory)
{
#if defined(__SANITIZE_ADDRESS__)
    if (memory != nullptr)
        __lsan_ignore_object(memory);
#endif
}

} // namespace

// Undoes EnsureImage at any stage it reached. The server detaches first, and the sync also
// completes a put still reading the segment; then the XImage goes, and our own mapping last. On a
// lost connection the local parts are still released.
void X11Window::Impl::DestroyImage()
{
    if (image == nullptr)
        return;
    if (shmAttached) {
        if (!connectionLost) {
            XShmDetach(display, &shm);
            XSync(display, False);
        }
        shmAttached = false;
    }
    XDestroyImage(image); // for a shared image this frees only the XImage
    image = nullptr;
    if (shm.shmaddr != nullptr && shm.shmaddr != reinterpret_cast<char*>(-1)) {
        shmdt(shm.shmaddr);
    }
    // Clears the address, so that a later ordinary image does not lead to a second shmdt.
    shm = XShmSegmentInfo{};
}

// Makes an image of exactly this size, keeping the current one when it already fits. On false
// there is no image left.
bool X11Window::Impl::EnsureImage(int32_t width, int32_t height)
{
    if (image != nullptr && image->width == width && image->height == height)
        return true;
    DestroyImage();

    if (useShm) {
        image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (image != nullptr) {
            const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
            shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            if (shm.shmid >= 0) {
                shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
                if (shm.shmaddr != reinterpret_cast<char*>(-1)) {
                    image->data = shm.shmaddr;
                    shm.readOnly = False;
                    lastError = 0;
                    XShmAttach(display, &shm);
                    // The attach is only queued until this round trip; a refusal reaches OnXError
                    // during it and shows up in lastError.
                    XSync(display, False);
                    shmAttached = lastError.load() == 0;
                }
                // Marked for removal right after the attach attempt, so a process that dies later
                // leaves no segment behind.
                shmctl(shm.shmid, IPC_RMID, nullptr); // freed once both sides detach
            }
            if (!shmAttached) {
                // The server cannot reach our memory (a remote display): plain XPutImage from now on.
                DestroyImage();
                useShm = false;
            }
        } else {
            useShm = false;
        }
    }
    if (image == nullptr) {
        image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        if (image == nullptr)
            return false;
        // Allocated with calloc because XDestroyImage releases the data with free.
        image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line), static_cast<size_t>(height)));
        if (image->data == nullptr) {
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
    }
    // When the image's layout equals the canvas layout, drawing goes straight into the image and
    // Put has nothing to convert.
    fastFormat = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00
                 && image->blue_mask == 0xFF && image->byte_order == LSBFirst
                 && std::endian::native == std::endian::little;
    if (!fastFormat)
        scratch.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    return true;
}

// XPending does not block, so this handles what has arrived and returns. After several resizes the
// last size stands. The gone test comes first in each round, so no further call is made once the
// window or connection is lost.
void X11Window::Impl::PollEvents()
{
    while (!gone && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
            gone = true;
        } else if (event.type == ConfigureNotify && event.xconfigure.window == window) {
            windowWidth = event.xconfigure.width;
            windowHeight = event.xconfigure.height;
        }
    }
}

X11Window::X11Window(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::unique_ptr<X11Window> X11Window::Open(unsigned long window)
{
    if (window == 0)
        return nullptr;
    PrepareXlib();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        ShowMessage(kCaption, "cannot connect to the X server named by DISPLAY; nothing is drawn");
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    impl->window = window;
    // Registered before the first request about the window, so an error from that request already
    // finds this state.
    Register(display, impl.get());
    XSetIOErrorExitHandler(display, OnIoErrorExit, impl.get());

    XWindowAttributes attributes{};
    // For a bad window OnXError has usually reported already; the exchange below avoids a second
    // message.
    if (XGetWindowAttributes(display, window, &attributes) == 0 || impl->gone) {
        if (!impl->reported.exchange(true)) {
            char text[96];
            std::snprintf(text, sizeof text, "window 0x%lx does not exist; nothing is drawn", window);
            ShowMessage(kCaption, text);
        }
        XCloseDisplay(display);
        Unregister(display, impl.get());
        return nullptr;
    }
    impl->visual = attributes.visual;
    impl->depth = attributes.depth;
    impl->windowWidth = attributes.width;
    impl->windowHeight = attributes.height;
    // Asks for the resize and destroy events that PollEvents relies on.
    XSelectInput(display, window, StructureNotifyMask);
    impl->gc = XCreateGC(display, window, 0, nullptr);
    // The variable's mere presence turns shared memory off, whatever its value. Having the
    // extension does not prove that the server can reach our memory; EnsureImage finds that out.
    impl->useShm = XShmQueryExtension(display) == True && std::getenv("TARVEX_NO_XSHM") == nullptr;
    XSync(display, False);
    if (impl->gone)
        impl->PollEvents();
    // A window that vanished during setup is still returned; its drawings then fail in Prepare.
    return std::unique_ptr<X11Window>(new X11Window(std::move(impl)));
}

X11Window::~X11Window()
{
    Impl& w = *m_impl;
    // Goes before the connection is closed, since detaching needs the display.
    w.DestroyImage();
    // On a lost connection the display's memory is left behind rather than
    // risk a call that never returns.
    if (!w.connectionLost) {
        if (w.gc != nullptr)
            XFreeGC(w.display, w.gc);
        XCloseDisplay(w.display);
    } else {
        KeepOnPurpose(w.gc);
    }
    // Comes last, so errors raised while closing still find the state, which is freed after this.
    Unregister(w.display, m_impl.get());
}

void* X11Window::display() const { return m_impl->display; }
unsigned long X11Window::window() const { return m_impl->window; }
void* X11Window::gc() const { return m_impl->gc; }
bool X11Window::gone() const { return m_impl->gone; }
// False until a first drawing has created and attached an image.
bool X11Window::sharedMemory() const { return m_impl->useShm && m_impl->shmAttached; }

// Costs a round trip only when no Flush followed the last put.
void X11Window::Impl::AwaitPut()
{
    if (putPending && !connectionLost)
        XSync(display, False);
    putPending = false;
}

// Sets the canvas to the visible part alone, with its origin in window coordinates: a visible part
// of x 0 to 80 and y 10 to 60 gives an 80 by 50 canvas with origin (0, 10). The canvas points into
// the image or scratch, so it holds only until the next Prepare.
X11Window::Impl::Prepared X11Window::Impl::Prepare(const Rect& dest, Canvas* canvas)
{
    if (gone)
        return Prepared::Failed;
    PollEvents();
    // Tested again because the events just read may have reported the window's destruction.
    if (gone)
        return Prepared::Failed;

    if (dest.width <= 0 || dest.height <= 0)
        return Prepared::Failed;
    const VisiblePart visible = PartInside(dest, Rect{0, 0, windowWidth, windowHeight});
    if (visible.empty())
        return Prepared::Invisible;
    const auto width = static_cast<int32_t>(visible.x1 - visible.x0);
    const auto height = static_cast<int32_t>(visible.y1 - visible.y0);
    // Must precede EnsureImage, which may hand back the very image the server is still reading.
    AwaitPut();
    if (!EnsureImage(width, height))
        return Prepared::Failed;

    *canvas = Canvas{};
    canvas->width = width;
    canvas->height = height;
    canvas->originX = static_cast<int32_t>(visible.x0);
    canvas->originY = static_cast<int32_t>(visible.y0);
    if (fastFormat) {
        canvas->pixels = reinterpret_cast<uint32_t*>(image->data);
        // The stride counts pixels, not bytes: 320 bytes per line give 80.
        canvas->stride = image->bytes_per_line / 4;
    } else {
        canvas->pixels = scratch.data();
        canvas->stride = width;
    }
    return Prepared::Ready;
}

bool X11Window::Impl::Put(const Canvas& canvas)
{
    if (!fastFormat) {
        for (int32_t y = 0; y < canvas.height; ++y) {
            for (int32_t x = 0; x < canvas.width; ++x) {
                const uint32_t p = scratch[static_cast<size_t>(y) * static_cast<size_t>(canvas.width) + static_cast<size_t>(x)];
                const unsigned long pixel = Channel((p >> 16) & 0xFF, image->red_mask)
                                            | Channel((p >> 8) & 0xFF, image->green_mask)
                                            | Channel(p & 0xFF, image->blue_mask);
                XPutPixel(image, x, y, pixel);
            }
        }
    }
    if (shmAttached) {
        // Waited for by the frame's Flush (or the next drawing), so that
        // each frame costs one round trip.
        XShmPutImage(display, window, gc, image, 0, 0, canvas.originX, canvas.originY,
                     static_cast<unsigned>(canvas.width), static_cast<unsigned>(canvas.height), False);
        putPending = true;
    } else {
        XPutImage(display, window, gc, image, 0, 0, canvas.originX, canvas.originY,
                  static_cast<unsigned>(canvas.width), static_cast<unsigned>(canvas.height));
    }
    // Sends the queued requests without waiting, so an error from this put may surface later; true
    // means only that the window is not known to be gone.
    XFlush(display);
    return !gone;
}

bool X11Window::Draw(const Rect& dest, const BitmapInfo& info, const void* bits, const Rect& source,
                     std::vector<int32_t>& columnMap)
{
    Impl& w = *m_impl;
    Canvas canvas;
    const Impl::Prepared prepared = w.Prepare(dest, &canvas);
    // A destination wholly outside the window is a success with nothing to draw.
    if (prepared != Impl::Prepared::Ready)
        return prepared == Impl::Prepared::Invisible;
    if (!StretchDib(canvas, dest, info, bits, source, columnMap))
        return false;
    return w.Put(canvas);
}

// On success the rows are written directly into the image, so no other drawing may come before
// EndRows: it could overwrite or replace that image.
bool X11Window::BeginRows(const Rect& dest, const BitmapInfo& info, const Rect& source, RowPlan* plan)
{
    Impl& w = *m_impl;
    Canvas canvas;
    if (w.Prepare(dest, &canvas) != Impl::Prepared::Ready || !w.fastFormat)
        return false; // nothing to draw, or pixels that need converting: drawn whole
    if (!PlanRows(canvas, dest, info, source, plan))
        return false;
    // Stored only once planning succeeded, so EndRows after a failed BeginRows finds no pixels and
    // returns false.
    w.rowsCanvas = canvas;
    return true;
}

bool X11Window::EndRows(bool show)
{
    Impl& w = *m_impl;
    // Taken and cleared together, so a second EndRows puts nothing.
    const Canvas canvas = std::exchange(w.rowsCanvas, Canvas{});
    if (!show || canvas.pixels == nullptr)
        return false;
    return w.Put(canvas);
}

void X11Window::Flush()
{
    // A round trip: once it returns the server has drawn everything, as a
    // finished GDI call has.
    if (!m_impl->gone && !m_impl->connectionLost)
        XSync(m_impl->display, False);
    // Cleared even when no sync was possible; Prepare refuses a gone window, so its image is not
    // drawn into again.
    m_impl->putPending = false;
}

} // namespace tarvex::platform
