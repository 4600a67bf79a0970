// The library's own threads (event loops, receive threads, the file
// listener and its downloads) mark themselves when they start. What such a
// thread calls, a host callback included, can then tell that it runs on one
// of them: an export called there must never wait for a lock that the
// thread's owner may hold while it waits for that thread to end.
#pragma once

namespace tarvex::platform {

inline thread_local bool t_onLibraryThread = false;

// For the rest of the calling thread's life.
inline void MarkLibraryThread() { t_onLibraryThread = true; }

inline bool OnLibraryThread() { return t_onLibraryThread; }

} // namespace tarvex::platform
