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
// A job of a process may prove its own life apart from the process's
// (JobProof): its records then count as a dead job's from the moment the
// job lets its proof go, even while the process runs on.
//
// Thread-safety: every function may be called from any thread; a JobProof
// object is used by one job.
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

// One job's proof of life in a directory: a token of its own and its
// locked file, made by the constructor and let go by the destructor (the
// file removed, then the lock dropped), or with the process. A forked
// child never holds it.
class JobProof {
 public:
  // Makes the proof in the directory open at dirFd; ok() false with
  // *error when it cannot be made.
  JobProof(int dirFd, std::string* error);
  ~JobProof();
  JobProof(const JobProof&) = delete;
  JobProof& operator=(const JobProof&) = delete;

  bool ok() const { return m_fd >= 0; }
  const std::string& token() const { return m_token; }

 private:
  std::string m_token;
  long m_pid;  // a forked child's copy lets nothing go
  int m_proofDir = -1;
  int m_fd = -1;
};

}  // namespace ZRHDSLiveness
