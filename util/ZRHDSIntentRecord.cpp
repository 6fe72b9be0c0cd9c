#include "util/ZRHDSIntentRecord.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <sstream>

#include "host/ZrPaths.h"
#include "host/ZrSafeFile.h"
#include "util/ZRHDSIntentFiles.h"
#include "util/ZRHDSLiveness.h"

namespace {

const char kHeader[] = "zrintent 1";
const char kSuffix[] = ".intent";
const char kTemporaryMark[] = ".intent.tmp.";
const char kAsideSuffix[] = ".intent.aside";
const char kHostGroupSeparator = ',';
// The host-group field of an S-VOL line begins so: a blank that slipped
// into an earlier field cannot pass for it.
const char kHostGroupMark[] = "hg:";
// The last field of an entry the job handed to the host as it ended ('*'
// is no byte a field is written with, so no field reads as it).
const char kStoredMark[] = "*stored";
// The last field of an S-VOL entry whose add the array accepted (before
// "*stored"), and the line markMade appends after "end" for it.
const char kMadeMark[] = "*made";
const char kMadeLine[] = "made";
// A record is a few lines per device; anything far larger is not ours.
constexpr size_t kMaxRecordBytes = 1 << 20;

bool plainByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == ':' || c == '/' || c == '-' || c == '+' || c == ',' || c == '=' ||
         c == '@';
}

// One field of a line: no blank, "-" for an empty text.
std::string encode(const std::string& text) {
  if (text.empty()) return "-";
  if (text == "-") return "%2D";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (plainByte(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text of one field; false for a field that encode never writes (a
// blank-free text of plain bytes and %XX escapes of no control byte).
bool decode(const std::string& field, std::string& out) {
  out.clear();
  if (field == "-") return true;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c != '%') {
      if (!plainByte(static_cast<unsigned char>(c))) return false;
      out += c;
      continue;
    }
    if (i + 2 >= field.size()) return false;
    const int hi = hexValue(field[i + 1]);
    const int lo = hexValue(field[i + 2]);
    const int value = hi * 16 + lo;
    if (hi < 0 || lo < 0 || value < 0x20 || value == 0x7F) return false;
    out += static_cast<char>(value);
    i += 2;
  }
  return !out.empty();
}

bool isDecimal(const std::string& text) {
  return !text.empty() && text.size() <= 20 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// "" or decimal: an MU the array has not given yet is empty.
bool isOptionalDecimal(const std::string& text) { return text.empty() || isDecimal(text); }

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

// Decodes fields [first, fields.size()) into out; false for a bad field.
bool decodeAll(const std::vector<std::string>& fields, size_t first,
               std::vector<std::string>& out) {
  out.clear();
  for (size_t i = first; i < fields.size(); ++i) {
    std::string value;
    if (!decode(fields[i], value)) return false;
    out.push_back(value);
  }
  return true;
}

// "hg:<port>-<GID>,..." ("hg:" for none); false for anything else.
bool splitHostGroups(const std::string& field, std::vector<std::string>& out) {
  out.clear();
  const size_t mark = sizeof(kHostGroupMark) - 1;
  if (field.compare(0, mark, kHostGroupMark) != 0) return false;
  const std::string text = field.substr(mark);
  if (text.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t cut = text.find(kHostGroupSeparator, start);
    const std::string item = text.substr(start, cut == std::string::npos ? cut : cut - start);
    if (item.empty()) return false;
    out.push_back(item);
    if (cut == std::string::npos) return true;
    start = cut + 1;
  }
}

std::string joinHostGroups(const std::vector<std::string>& groups) {
  std::string out;
  for (const std::string& g : groups) {
    if (!out.empty()) out += kHostGroupSeparator;
    out += g;
  }
  return kHostGroupMark + out;
}

bool readLine(const std::string& word, const std::vector<std::string>& v, ZRHDSIntentRecord& r,
              bool& kindSeen, std::string& why) {
  if (word == "array" && v.size() == 1 && isDecimal(v[0])) {
    r.serial = v[0];
  } else if (word == "resource_group" && v.size() == 1) {
    r.resourceGroup = v[0];
  } else if (word == "job" && v.size() == 3 && isDecimal(v[0]) && isDecimal(v[1])) {
    r.job.pid = std::strtol(v[0].c_str(), nullptr, 10);
    r.job.startTime = std::strtoull(v[1].c_str(), nullptr, 10);
    r.job.bootId = v[2];
  } else if (word == "live" && v.size() == 1 && ZRHDSLiveness::isToken(v[0])) {
    r.job.token = v[0];
  } else if (word == "kind" && v.size() == 1 && (v[0] == "group" || v[0] == "svols")) {
    r.kind = v[0] == "group" ? ZRHDSIntentRecord::Kind::kGroup : ZRHDSIntentRecord::Kind::kSvols;
    kindSeen = true;
  } else if (word == "group" && v.size() == 2 && !v[0].empty() && (v[1] == "0" || v[1] == "1")) {
    r.group = v[0];
    r.reused = v[1] == "1";
  } else if (word == "existing" && v.size() == 1 && !v[0].empty()) {
    r.existingKeys.push_back(v[0]);
  } else if (word == "pvol" && v.size() == 3 && isDecimal(v[0]) && isOptionalDecimal(v[1])) {
    ZRHDSIntentEntry e;
    e.pvol = v[0];
    e.mu = v[1];
    e.device = v[2];
    r.entries.push_back(e);
  } else if (word == "svol" && (v.size() == 6 || v.size() == 7) && isDecimal(v[0]) &&
             isDecimal(v[1]) && isDecimal(v[2]) && isOptionalDecimal(v[3])) {
    ZRHDSIntentEntry e;
    e.ldev = v[0];
    e.capacity = std::strtoull(v[1].c_str(), nullptr, 10);
    e.pvol = v[2];
    e.mu = v[3];
    e.label = v[4];
    e.device = v[5];
    e.hostGroupsRecorded = v.size() == 7;
    if (e.hostGroupsRecorded && !splitHostGroups(v[6], e.hostGroups)) {
      why = "unreadable host groups";
      return false;
    }
    r.entries.push_back(e);
  } else {
    why = "unexpected line '" + word + "'";
    return false;
  }
  return true;
}

// The checks that make a record usable as a whole.
bool wellFormed(const ZRHDSIntentRecord& r, std::string& why) {
  if (r.serial.empty() || r.job.pid <= 0 || r.entries.empty()) {
    why = "array, job or entries missing";
    return false;
  }
  const bool group = r.kind == ZRHDSIntentRecord::Kind::kGroup;
  for (const ZRHDSIntentEntry& e : r.entries) {
    if (group != e.ldev.empty()) {
      why = "entries of another kind";
      return false;
    }
  }
  if (group == r.group.empty() || (!group && (r.reused || !r.existingKeys.empty()))) {
    why = "group fields do not fit the kind";
    return false;
  }
  return true;
}

// A line after the end: "made <LDEV>", the mark of an S-VOL entry of the
// record. A line of the mark's word that is not whole (a mark cut short,
// or one that ran into the next) marks nothing; any other text is no part
// of a record.
bool readMadeLine(const std::string& line, ZRHDSIntentRecord& r, std::string& why) {
  if (line.compare(0, sizeof(kMadeLine) - 1, kMadeLine) != 0) {
    why = "text after the end";
    return false;
  }
  const std::vector<std::string> fields = fieldsOf(line);
  if (fields.size() != 2 || fields[0] != kMadeLine) return true;
  for (ZRHDSIntentEntry& e : r.entries) {
    if (!e.ldev.empty() && e.ldev == fields[1]) e.made = true;
  }
  return true;
}

std::string randomToken() {
  static thread_local std::mt19937_64 gen(std::random_device{}() ^
                                          (static_cast<uint64_t>(::getpid()) << 32));
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The writer tag of this process's temporary files: its liveness token.
std::string ownWriterTag() { return ZRHDSLiveness::ownToken(); }

// "<pid>_<start>" at the start of text, ended by "_", "." or the text's end.
bool identityAt(const std::string& text, ZRHDSProcessIdentity& writer) {
  const size_t cut = text.find('_');
  if (cut == std::string::npos) return false;
  const size_t end = text.find_first_of("_.", cut + 1);
  const std::string pid = text.substr(0, cut);
  const std::string start =
      text.substr(cut + 1, end == std::string::npos ? std::string::npos : end - cut - 1);
  if (!isDecimal(pid) || !isDecimal(start)) return false;
  writer.pid = std::strtol(pid.c_str(), nullptr, 10);
  writer.startTime = std::strtoull(start.c_str(), nullptr, 10);
  writer.bootId = ZRHDSProcessIdentity::currentBootId();
  return true;
}

// The writer of a temporary file: the tag after the temporary mark
// ("...intent.tmp.<token>.XXXXXX", or "<pid>_<start>" where it was written
// before temporary files named their writer's token). A file without a tag
// (older still) is judged by the record's name
// "<serial>_<pid>_<start>_<token>.intent.tmp.XXXXXX".
bool writerOf(const std::string& name, size_t prefixLength, ZRHDSProcessIdentity& writer) {
  const std::string tail = name.substr(name.find(kTemporaryMark) + sizeof(kTemporaryMark) - 1);
  const size_t dot = tail.find('.');
  if (dot != std::string::npos && ZRHDSLiveness::isToken(tail.substr(0, dot))) {
    writer.token = tail.substr(0, dot);
    return true;
  }
  if (dot != std::string::npos) return identityAt(tail, writer);
  return identityAt(name.substr(prefixLength), writer);
}

}  // namespace

std::string ZRHDSIntentRecord::text() const {
  const bool group = kind == Kind::kGroup;
  std::string out = std::string(kHeader) + "\n";
  out += "array " + encode(serial) + "\n";
  out += "resource_group " + encode(resourceGroup) + "\n";
  out += "job " + std::to_string(job.pid) + " " + std::to_string(job.startTime) + " " +
         encode(job.bootId) + "\n";
  if (!job.token.empty()) out += "live " + job.token + "\n";
  out += std::string("kind ") + (group ? "group" : "svols") + "\n";
  if (group) {
    out += "group " + encode(this->group) + " " + (reused ? "1" : "0") + "\n";
    for (const std::string& key : existingKeys) out += "existing " + encode(key) + "\n";
  }
  for (const ZRHDSIntentEntry& e : entries) {
    if (group) {
      out += "pvol " + encode(e.pvol) + " " + encode(e.mu) + " " + encode(e.device);
    } else {
      out += "svol " + encode(e.ldev) + " " + std::to_string(e.capacity) + " " + encode(e.pvol) +
             " " + encode(e.mu) + " " + encode(e.label) + " " + encode(e.device);
      if (e.hostGroupsRecorded) out += " " + encode(joinHostGroups(e.hostGroups));
      if (e.made) out += std::string(" ") + kMadeMark;
    }
    if (e.stored) out += std::string(" ") + kStoredMark;
    out += "\n";
  }
  return out + "end\n";
}

bool ZRHDSIntentRecord::parse(const std::string& text, ZRHDSIntentRecord& out, std::string* why) {
  ZRHDSIntentRecord r;
  std::string reason;
  std::istringstream in(text);
  std::string line;
  bool header = false, kindSeen = false, ended = false;
  while (std::getline(in, line)) {
    if (ended) {
      // A mark cut short by a crash while it was appended was not written.
      if (in.eof() && text.back() != '\n') break;
      if (!readMadeLine(line, r, reason)) break;
      continue;
    }
    if (!header) {
      header = line == kHeader;
      if (!header) {
        reason = "not a record";
        break;
      }
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    std::vector<std::string> fields = fieldsOf(line);
    const bool stored = fields.size() > 1 && fields.back() == kStoredMark &&
                        (fields[0] == "pvol" || fields[0] == "svol");
    if (stored) fields.pop_back();
    const bool made = fields.size() > 1 && fields.back() == kMadeMark && fields[0] == "svol";
    if (made) fields.pop_back();
    std::vector<std::string> values;
    if (fields.empty() || !decodeAll(fields, 1, values)) {
      reason = "unreadable line";
      break;
    }
    if (!readLine(fields[0], values, r, kindSeen, reason)) break;
    if (stored) r.entries.back().stored = true;
    if (made) r.entries.back().made = true;
  }
  if (reason.empty() && (!ended || !kindSeen)) reason = "cut short";
  if (reason.empty()) wellFormed(r, reason);
  if (!reason.empty()) {
    if (why != nullptr) *why = reason;
    return false;
  }
  out = r;
  return true;
}

ZRHDSIntentStore::ZRHDSIntentStore(std::string dir, Liveness live)
    : m_pFiles(std::make_shared<ZRHDSIntentFiles>(std::move(dir))), m_fLive(std::move(live)) {}

std::string ZRHDSIntentStore::directory() const { return m_pFiles->directory(); }

bool ZRHDSIntentStore::save(ZRHDSIntentRecord& record, std::string* error) {
  // The writer's proof of life lies beside what it writes (its own
  // records, and the temporary files of every record it rewrites).
  if (!m_pFiles->proveLife(error)) return false;
  if (record.job.pid <= 0 || record.job.startTime == 0) {
    if (error != nullptr) *error = "the job's process start time is not known";
    return false;
  }
  const std::string dir = directory();
  std::string path = record.path;
  if (path.empty()) {
    path = dir + "/" + ZrPaths::safeFileName(record.serial) + "_" + std::to_string(record.job.pid) +
           "_" + std::to_string(record.job.startTime) + "_" + randomToken() + kSuffix;
  }
  if (!m_pFiles->replace(path, record.text(), ZrSafeFile::Durability::kDurable, ownWriterTag(),
                         error)) {
    return false;
  }
  record.path = path;
  return true;
}

bool ZRHDSIntentStore::handOver(ZRHDSIntentRecord& record, const std::vector<bool>& stored,
                                const std::vector<bool>& gone, std::string* error) {
  ZRHDSIntentRecord marked = record;
  marked.entries.clear();
  bool changed = false;
  for (size_t k = 0; k < record.entries.size(); ++k) {
    ZRHDSIntentEntry e = record.entries[k];
    const bool isStored = k < stored.size() && stored[k];
    if (!isStored && k < gone.size() && gone[k]) {
      changed = true;
      continue;
    }
    changed = changed || (isStored && !e.stored);
    e.stored = e.stored || isStored;
    marked.entries.push_back(e);
  }
  return !changed || rewrite(record, marked.entries, error);
}

bool ZRHDSIntentStore::rewrite(ZRHDSIntentRecord& record,
                               const std::vector<ZRHDSIntentEntry>& entries, std::string* error) {
  ZRHDSIntentRecord rest = record;
  rest.entries = entries;
  if (entries.empty() ? !remove(record, error) : !save(rest, error)) return false;
  record.entries = entries;
  return true;
}

bool ZRHDSIntentStore::markMade(ZRHDSIntentRecord& record, size_t k, std::string* error) {
  if (record.path.empty() || k >= record.entries.size() || record.entries[k].ldev.empty()) {
    if (error != nullptr) *error = "no saved S-VOL entry to mark";
    return false;
  }
  const std::string line = std::string(kMadeLine) + " " + record.entries[k].ldev + "\n";
  if (!m_pFiles->append(record.path, line, error)) return false;
  record.entries[k].made = true;
  return true;
}

bool ZRHDSIntentStore::remove(const ZRHDSIntentRecord& record, std::string* error) {
  if (record.path.empty()) return true;
  return m_pFiles->remove(record.path, error);
}

bool ZRHDSIntentStore::setAside(const ZRHDSIntentRecord& record, std::string* error, bool* gone) {
  if (gone != nullptr) *gone = true;
  if (record.path.empty() || !endsWith(record.path, kSuffix)) return true;
  const std::string aside =
      record.path.substr(0, record.path.size() - (sizeof(kSuffix) - 1)) + kAsideSuffix;
  // Recovery no longer sees it once renamed; the flush that follows only
  // keeps a crash of the machine from bringing it back.
  bool missing = false;
  const bool renamed = m_pFiles->rename(record.path, aside, error, &missing);
  if (gone != nullptr) *gone = missing;
  return renamed || missing;
}

bool ZRHDSIntentStore::isSetAside(const std::string& path) { return endsWith(path, kAsideSuffix); }

bool ZRHDSIntentStore::reload(ZRHDSIntentRecord& record, std::string* error) const {
  std::string text, why;
  bool missing = false;
  if (error != nullptr) error->clear();
  if (!m_pFiles->read(record.path, &text, kMaxRecordBytes, &why, &missing)) {
    if (!missing && error != nullptr) *error = why;
    return false;
  }
  ZRHDSIntentRecord read;
  if (!ZRHDSIntentRecord::parse(text, read, &why)) {
    if (error != nullptr) *error = record.path + ": " + why;
    return false;
  }
  read.path = record.path;
  record = read;
  return true;
}

bool ZRHDSIntentStore::list(const std::string& serial, std::vector<ZRHDSIntentRecord>& out,
                            std::vector<std::string>* unreadable, std::string* error,
                            std::vector<std::string>* setAside) const {
  out.clear();
  std::vector<std::string> all, names;
  if (!m_pFiles->names(all, error)) return false;
  const std::string dir = directory();
  const std::string prefix = ZrPaths::safeFileName(serial) + "_";
  for (const std::string& name : all)
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    ZRHDSProcessIdentity writer;
    if (name.find(kTemporaryMark) != std::string::npos) {
      // A writer that died between creating and renaming its file.
      if (writerOf(name, prefix.size(), writer) &&
          (writer.token.empty() ? !writer.isLive() : m_pFiles->hasEnded(writer.token))) {
        m_pFiles->unlinkOnly(dir + "/" + name);
      }
      continue;
    }
    if (endsWith(name, kAsideSuffix)) {
      if (setAside != nullptr) setAside->push_back(dir + "/" + name);
      continue;
    }
    if (!endsWith(name, kSuffix)) continue;
    ZRHDSIntentRecord record;
    record.path = dir + "/" + name;
    std::string why;
    if (!reload(record, &why)) {
      // Gone meanwhile (another job recovered it), or not a record.
      if (!why.empty() && unreadable != nullptr) unreadable->push_back(why);
      continue;
    }
    if (record.serial != serial) {
      if (unreadable != nullptr) unreadable->push_back(record.path + ": a record of another array");
      continue;
    }
    out.push_back(record);
  }
  return true;
}

std::shared_ptr<ZRHDSLiveness::JobProof> ZRHDSIntentStore::proveJob(std::string* error) {
  return m_pFiles->proveJob(error);
}

bool ZRHDSIntentStore::isDead(const ZRHDSIntentRecord& record) const {
  if (m_fLive) return !m_fLive(record.job);
  return record.job.token.empty() ? !record.job.isLive() : m_pFiles->hasEnded(record.job.token);
}
