/*
 * Parses L1 lines of an administrator log that spell out commands in backquotes, and judges the
 * checks they state. A usable line has a `raidcom -login ...;` with <user> and <password>
 * placeholders, then "only if " and one or more backquoted check commands, each followed by "shows
 * ..." or "lists ...", and, after a colon, the final command. zrParseAdminLine splits such a line
 * into its conditions, login, checks and command. zrAdminWords turns a command into argv words
 * with the placeholders filled in, and zrAdminLdevOf reads its -ldev_id. zrJudgeAdminCheck judges
 * a check's words against the exit code and output of that check's command.
 */
#include "stress/ZrStressAdminLines.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

const char kLevelOne[] = "L1";
const char kLogin[] = "raidcom -login ";
const char kOnlyIf[] = "only if ";
const char kShows[] = "shows ";
const char kLists[] = "lists ";
const char kEveryGroupUnlocked[] = "every group Unlocked";
const char kNoPair[] = "no pair";
const char kStatColumn[] = "stat";
const char kUnlocked[] = "Unlocked";
const char kKeyValue[] = " : ";

// compare() clamps the count to the text's length, so a text shorter than head compares unequal
// and gives false.
bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Strips spaces, tabs and CRs but not newlines; an all-blank text gives "".
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Words separated by any whitespace; empty or blank text gives no words.
std::vector<std::string> blankSplit(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The parts of text between separators (each part trimmed).
std::vector<std::string> splitAt(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t next; (next = text.find(separator, at)) != std::string::npos;
       at = next + separator.size())
    out.push_back(trimmed(text.substr(at, next - at)));
  // The tail after the last separator is always added, so text without the separator gives one
  // part and a trailing separator gives an empty last part. For example "a, b" split at ", " gives
  // ["a", "b"].
  out.push_back(trimmed(text.substr(at)));
  return out;
}

// The words of a check: what follows its listing up to the next listing,
// without the separator before it (", ", ", and " or, before the command,
// ":"). last: the check before the command.
bool checkWords(const std::string& between, bool last, std::string* words, std::string* why) {
  std::string w = trimmed(between);
  // For example, between two checks " shows A : 1, and " becomes "shows A : 1, and", then "shows A
  // : 1,", then "shows A : 1". For the last check, " lists no pair:" becomes "lists no pair".
  if (last) {
    if (!endsWith(w, ":")) {
      *why = "the last check is not followed by \": `<command>`\"";
      return false;
    }
    w.pop_back();
  } else {
    if (endsWith(w, ":")) {
      *why = "a command amid the checks";
      return false;
    }
    if (endsWith(w, " and")) w = trimmed(w.substr(0, w.size() - 4));
    if (!endsWith(w, ",")) {
      *why = "checks not separated by a comma";
      return false;
    }
    w.pop_back();
  }
  w = trimmed(w);
  // Both prefixes are 6 characters, so the size test requires words after the prefix as well.
  if ((!startsWith(w, kShows) && !startsWith(w, kLists)) || w.size() <= sizeof(kShows) - 1) {
    *why = "a check not followed by \"shows ...\" or \"lists ...\": [" + w + "]";
    return false;
  }
  *words = w;
  return true;
}

// The sentences of text that start with "Unless " or "If ", each up to its
// first comma.
std::vector<std::string> conditionsOf(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    // Sentences are delimited by ". "; a condition is kept only when its sentence starts with one
    // of the two words.
    if (startsWith(text.substr(at), "Unless ") || startsWith(text.substr(at), "If ")) {
      const size_t comma = text.find(", ", at);
      // With no ", " after it, the condition runs to the end of text.
      out.push_back(text.substr(at, comma == std::string::npos ? comma : comma - at));
    }
    const size_t next = text.find(". ", at);
    at = next == std::string::npos ? text.size() : next + 2;
  }
  return out;
}

// The rows of a listing under its header line.
std::vector<std::string> dataRows(const std::string& out, std::string* header) {
  // The first non-blank line is the header; the blank lines after it are skipped, and the other
  // lines are kept untrimmed.
  std::istringstream in(out);
  std::vector<std::string> rows;
  bool headed = false;
  for (std::string line; std::getline(in, line);) {
    if (trimmed(line).empty()) continue;
    if (!headed) {
      headed = true;
      if (header != nullptr) *header = line;
    } else {
      rows.push_back(line);
    }
  }
  return rows;
}

// why is optional here, so the judges accept a null why.
ZrCheckVerdict fails(const std::string& text, std::string* why) {
  if (why != nullptr) *why = text;
  return ZrCheckVerdict::kFails;
}

ZrCheckVerdict everyGroupUnlocked(const std::string& out, std::string* why) {
  std::string header;
  const std::vector<std::string> rows = dataRows(out, &header);
  const std::vector<std::string> columns = blankSplit(header);
  size_t stat = columns.size();
  // When several columns are named stat, the last one is used.
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == kStatColumn) stat = i;
  if (stat == columns.size()) return fails("no column " + std::string(kStatColumn), why);
  if (rows.empty()) return fails("no group", why);
  for (const std::string& row : rows) {
    const std::vector<std::string> fields = blankSplit(row);
    // Each row needs exactly as many blank-separated fields as the header has columns. For
    // example, with header "A stat B", the row "x Unlocked y" holds, while "x Locked y" fails with
    // "[x Locked y]".
    if (fields.size() != columns.size() || fields[stat] != kUnlocked)
      return fails("[" + trimmed(row) + "]", why);
  }
  return ZrCheckVerdict::kHolds;
}

// The "K : V" lines of a listing: K -> V (trimmed).
std::vector<std::pair<std::string, std::string>> keyValues(const std::string& out) {
  // Each line is split at its first " : ". Lines without one are skipped, and repeated keys are
  // all kept in order.
  std::istringstream in(out);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(kKeyValue);
    if (at == std::string::npos) continue;
    pairs.push_back(
        {trimmed(line.substr(0, at)), trimmed(line.substr(at + sizeof(kKeyValue) - 1))});
  }
  return pairs;
}

// One item of "shows": "K : V" or "no K text".
struct Item {
  // The key, and the one-word value it must show.
  std::string key, value;
  // Set for "no K text": K must be missing or shown with an empty value.
  bool absent = false;
};

// REQUIRES: why != nullptr.
bool readItems(const std::string& what, std::vector<Item>& items, std::string* why) {
  // Items are separated by ", " and by " and ". For example, "A : 1, B : 2 and no C text" gives
  // A=1, B=2 and C absent. "A : 1 2" is refused with why "[A : 1 2]".
  for (const std::string& part : splitAt(what, ", ")) {
    for (const std::string& text : splitAt(part, " and ")) {
      Item item;
      const size_t at = text.find(kKeyValue);
      const std::vector<std::string> words = blankSplit(text);
      if (at != std::string::npos) {
        item.key = trimmed(text.substr(0, at));
        item.value = trimmed(text.substr(at + sizeof(kKeyValue) - 1));
      } else if (words.size() == 3 && words[0] == "no" && words[2] == "text") {
        item.key = words[1];
        item.absent = true;
      }
      // A value is one word: more words are another kind of check.
      const bool oneWord = item.value.find_first_of(" \t") == std::string::npos;
      if (item.key.empty() || (!item.absent && (item.value.empty() || !oneWord))) {
        *why = "[" + text + "]";
        return false;
      }
      items.push_back(item);
    }
  }
  return true;
}

ZrCheckVerdict showsItems(const std::vector<Item>& items, const std::string& out,
                          std::string* why) {
  const auto lines = keyValues(out);
  for (const Item& item : items) {
    std::string shown;
    bool found = false;
    for (const auto& kv : lines) {
      // Only the first line with the key counts; later lines with the same key are ignored.
      if (kv.first != item.key || found) continue;
      found = true;
      shown = kv.second;
    }
    // For example, item A : 1 fails with "A : 2" when the output shows "A : 2", and with "A not
    // shown" when no line has key A.
    if (item.absent ? !shown.empty() : shown != item.value)
      return fails(item.key + (found ? " : " + shown : " not shown"), why);
  }
  return ZrCheckVerdict::kHolds;
}

}  // namespace

ZrAdminParse zrParseAdminLine(const std::string& logLine, ZrAdminLine* out, std::string* why) {
  std::istringstream in(logLine);
  std::string date, time, pid, host, device, level, rest;
  // A line needs six leading fields (date, time, pid, host, device, level); lines of another level
  // or shape are kNoCommands, not errors.
  if (!(in >> date >> time >> pid >> host >> device >> level) || level != kLevelOne)
    return ZrAdminParse::kNoCommands;
  std::getline(in, rest);
  rest = trimmed(rest);
  if (rest.find('`') == std::string::npos) return ZrAdminParse::kNoCommands;
  const size_t colon = rest.find(": ");
  ZrAdminLine line;
  // The function is whatever precedes the first ": " of the rest; without one it is empty and the
  // text is the whole rest.
  line.function = colon == std::string::npos ? std::string() : rest.substr(0, colon);
  line.text = colon == std::string::npos ? rest : rest.substr(colon + 2);
  const std::string& text = line.text;
  std::vector<std::pair<size_t, size_t>> quoted;  // [first, end) of each command
  // Backquotes pair up in order: each opening is matched with the next one, and the search resumes
  // after that closing one.
  for (size_t at = text.find('`'); at != std::string::npos; at = text.find('`', at + 1)) {
    const size_t end = text.find('`', at + 1);
    if (end == std::string::npos) {
      *why = "a backquote that is not closed";
      return ZrAdminParse::kUnknownShape;
    }
    quoted.push_back({at + 1, end});
    at = end;
  }
  // At least one check and the final command are needed.
  if (quoted.size() < 2) {
    *why = "a command without a check";
    return ZrAdminParse::kUnknownShape;
  }
  const size_t first = quoted.front().first - 1;  // the first backquote
  const size_t login = text.find(kLogin);
  // The ';' that ends the login is searched for from the login on, and must come before the first
  // backquote.
  const size_t loginEnd = text.find(';', login == std::string::npos ? 0 : login);
  if (login == std::string::npos || loginEnd == std::string::npos || loginEnd > first) {
    *why = "no \"" + std::string(kLogin) + "...;\" before the checks";
    return ZrAdminParse::kUnknownShape;
  }
  line.login = text.substr(login, loginEnd - login);
  // Conditions are read only from the text before the login.
  line.conditions = conditionsOf(text.substr(0, login));
  if (line.login.find("<user>") == std::string::npos ||
      line.login.find("<password>") == std::string::npos) {
    *why = "a login without <user> and <password>: " + line.login;
    return ZrAdminParse::kUnknownShape;
  }
  const size_t onlyIf = text.rfind(kOnlyIf, first);
  // "only if " must end exactly at the first backquote and lie after the login's ';'.
  if (onlyIf == std::string::npos || onlyIf < loginEnd || onlyIf + sizeof(kOnlyIf) - 1 != first) {
    *why = "the first check does not follow \"" + std::string(kOnlyIf) + "\" after the login";
    return ZrAdminParse::kUnknownShape;
  }
  // Each backquoted command except the last is a check. Its words are the text between its closing
  // backquote and the next opening one, and i + 2 == size marks the check before the final
  // command.
  for (size_t i = 0; i + 1 < quoted.size(); ++i) {
    ZrAdminCheck check;
    check.command = text.substr(quoted[i].first, quoted[i].second - quoted[i].first);
    const size_t from = quoted[i].second + 1, to = quoted[i + 1].first - 1;
    if (!checkWords(text.substr(from, to - from), i + 2 == quoted.size(), &check.words, why))
      return ZrAdminParse::kUnknownShape;
    line.checks.push_back(check);
  }
  line.command = text.substr(quoted.back().first, quoted.back().second - quoted.back().first);
  *out = line;
  return ZrAdminParse::kLine;
}

// Only whole words equal to a placeholder are replaced. The command is re-split on blanks, so any
// quoting inside it is not kept.
std::vector<std::string> zrAdminWords(const std::string& command, const std::string& user,
                                      const std::string& password) {
  std::vector<std::string> words = blankSplit(command);
  for (std::string& w : words) {
    if (w == "<user>") w = user;
    if (w == "<password>") w = password;
  }
  return words;
}

// Gives the first -ldev_id followed by all decimal digits, for example 12 for "raidcom get ldev
// -ldev_id 12". Gives -1 when there is none or when the value has other characters.
int zrAdminLdevOf(const std::string& command) {
  const std::vector<std::string> words = blankSplit(command);
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "-ldev_id" && !words[i + 1].empty() &&
        words[i + 1].find_first_not_of("0123456789") == std::string::npos)
      return std::atoi(words[i + 1].c_str());
  }
  return -1;
}

ZrCheckVerdict zrJudgeAdminCheck(const std::string& words, int exitCode, const std::string& out,
                                 std::string* why) {
  // The words are classified before the output is looked at. Words of an unknown form give
  // kUnknownWords whatever the exit code, and a known check with a nonzero exit code fails.
  const bool lists = startsWith(words, kLists);
  // "shows " and "lists " have the same length, so one cut removes either prefix. Shorter words
  // give an empty what.
  const std::string what = words.substr(std::min(words.size(), sizeof(kShows) - 1));
  std::vector<Item> items;
  std::string unknownItem;
  const bool known = lists ? what == kNoPair
                           : startsWith(words, kShows) && (what == kEveryGroupUnlocked ||
                                                           readItems(what, items, &unknownItem));
  if (!known) {
    if (why != nullptr) *why = unknownItem.empty() ? "[" + words + "]" : unknownItem;
    return ZrCheckVerdict::kUnknownWords;
  }
  if (exitCode != 0) return fails("exit code " + std::to_string(exitCode), why);
  // "lists no pair" holds when the listing has no rows under its header, including an empty
  // output; otherwise the first row is reported.
  if (lists) {
    const std::vector<std::string> rows = dataRows(out, nullptr);
    return rows.empty()
               ? ZrCheckVerdict::kHolds
               : fails(std::to_string(rows.size()) + " row(s): [" + trimmed(rows[0]) + "]", why);
  }
  return what == kEveryGroupUnlocked ? everyGroupUnlocked(out, why) : showsItems(items, out, why);
}
