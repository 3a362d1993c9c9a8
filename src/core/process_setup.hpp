#pragma once

namespace mibu {

// Settings of the whole process, made once at start before anything else runs:
// - a standard stream the process was started without (fd 0, 1 or 2 closed) keeps failing as a
//   closed one would, and no file opened later can take its place;
// - no core dumps: a core of this process would hold the password, the tokens and the session
//   file's content;
// - a file-size limit (ulimit -f) makes a write fail with an error that the program reports,
//   instead of killing it with SIGXFSZ and leaving a cut file behind;
// - a closed pipe on standard output makes the write fail with an error that the program reports,
//   instead of killing it with SIGPIPE after, say, the order was created.
void prepare_process();

}  // namespace mibu
