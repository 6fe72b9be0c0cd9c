#pragma once
// An administrator who follows the plug-in's level-1 lines word for word
// (the crash run's administrator mode, ZrStressCrashAdmin.cpp): how such a
// line is read, and how a listing is judged against the words of its check.
// Each is a pure function tested in rows (stress/tests/crashrules_test.cpp).
//
// A line that gives commands has this shape, whatever its wording around:
//   ... <login>; then, only if `<check>` <words>, `<check>` <words>, and
//   `<check>` <words>: `<command>`. ...
// where <login> is "raidcom -login <user> <password> ..." (the credentials
// left for the administrator to fill in), each check is a backquoted
// listing followed by what it must show ("shows ..." or "lists ..."), and
// the command after the colon is run only when every check holds. The
// sentences before the login that start with "Unless " or "If " are the
// line's conditions, which the administrator answers from what they know.
// A line with backquotes in any other shape is refused rather than guessed
// at.
//
// Thread-safety: plain functions.
#include <string>
#include <vector>

struct ZrAdminCheck {
  std::string command;  // the listing, as quoted
  std::string words;    // what it must show: "shows ..." or "lists ..."
};

struct ZrAdminLine {
  std::string function;                 // the plug-in's function that logged it
  std::string text;                     // the line's words after the function
  std::vector<std::string> conditions;  // "Unless ..." or "If ...", each up to its comma
  std::string login;                    // "raidcom -login <user> <password> -IM..."
  std::vector<ZrAdminCheck> checks;
  std::string command;  // the command after the checks
};

enum class ZrAdminParse {
  kNoCommands,    // not a level-1 line, or one that gives no command
  kLine,          // a line to follow
  kUnknownShape,  // backquoted commands in a shape this reader does not know
};

// Reads one line of the test host's log ("<date> <time> <pid> [<host>]
// <device> L<level> <function>: <text>"); *why says what did not fit when
// the shape is unknown.
ZrAdminParse zrParseAdminLine(const std::string& logLine, ZrAdminLine* out, std::string* why);

// A command line as its words (split at blanks), with "<user>" and
// "<password>" filled in.
std::vector<std::string> zrAdminWords(const std::string& command, const std::string& user,
                                      const std::string& password);

// The LDEV a command addresses ("-ldev_id <id>"; -1: none).
int zrAdminLdevOf(const std::string& command);

enum class ZrCheckVerdict {
  kHolds,
  kFails,         // the listing does not show what the words say (*why: what it shows)
  kUnknownWords,  // words this judge does not know (*why: which)
};

// Whether a listing (its exit code and standard output) shows what words
// say. Known words:
//   "shows every group Unlocked"  each row of a resource listing has stat
//                                 Unlocked (and there is a row)
//   "shows K : V, K : V and no K text"  each "K : V" (V one word) is a line
//                                 of the listing with that value; "no K
//                                 text": no line K with a value
//   "lists no pair"               the listing has no row under its header
// A listing that exited non-zero shows nothing.
ZrCheckVerdict zrJudgeAdminCheck(const std::string& words, int exitCode, const std::string& out,
                                 std::string* why);
