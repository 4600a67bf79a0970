// Library load and unload.
//
// Loading the library starts no thread and opens no socket: the library-wide
// objects are plain statics, constructed by the run-time before the host can
// call in and destroyed after its last call.
