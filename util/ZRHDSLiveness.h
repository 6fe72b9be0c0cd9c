#pragma once
// ZRHDSLiveness: whether the process that wrote a record or a holder entry
// still runs, told by the kernel and not by a process id, so that the
// answer holds in every pid namespace and on every machine that sees the
// same directory.
//
// A process proves its life in a directory with a file of its own in the
// directory's hidden ".zrlive" directory, "<token>.lock", on which it holds
// an exclusive flock until it ends, however it ends: the kernel drops the
// lock with the process. The
// token (16 hex digits) is drawn once per process; a forked child draws
// its own and never holds its parent's proofs (the descriptors are
// close-on-exec and closed in the child). A record names the token; its
// writer has ended when the file's lock can be taken or the file is gone.
// Only a process that took the lock of an ended writer removes its file.
//
// Thread-safety: every function may be called from any thread.
#include <string>

namespace ZRHDSLiveness {

// This process's token.
std::string ownToken();
// Whether text has the form of a token.
bool isToken(const std::string& text);
// Makes this process's proof in the directory open at dirFd, once per
// directory and process (the first call there also removes the proofs of
// processes that ended). true when the proof is in place; false with
// *error when it cannot be made.
bool proveIn(int dirFd, std::string* error);
// The process of token has ended: its proof in the directory open at dirFd
// is gone, or its lock can be taken (the proof is then removed). A proof
// that cannot be looked at, or a token of another form, counts as live.
bool hasEnded(int dirFd, const std::string& token);

}  // namespace ZRHDSLiveness
