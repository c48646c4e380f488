/*
 * Turns journal events into JSON text and back. For writing, the variant's alternative selects a
 * write overload, which feeds a LineWriter field by field. For reading, the parsed line yields a
 * tag, the tag's index selects the record type, and the remaining members or elements go one by
 * one into that record's fields by field number. The write overloads, the field tables and the
 * target lists in read_body describe the same records separately, so a changed field has to be
 * changed in all three. The first error ends the reading and no partial record comes out.
 */
#include "report/event_json.h"

#include <array>
#include <cmath>
#include <span>

#include "json/errors.h"
#include "json/parse.h"
#include "json/record_reader.h"
#include "json/write.h"

namespace brova::report {
namespace {

using json::Field;
using json::Presence;
using json::RecordShape;
using json::Value;

// ---- writing ----

class LineWriter {
 public:
  // The tag is written without key(), but it leaves out_ longer than one character, so the first
  // field after it gets its comma.
  explicit LineWriter(std::string_view tag) {
    out_ += "{\"e\":";
    json::append_string(out_, tag);
  }

  void field(std::string_view name, std::uint64_t value) { key(name) += std::to_string(value); }
  // Without its own overload a 32-bit value would be ambiguous, since it converts equally well to
  // the 64-bit, double and bool versions.
  void field(std::string_view name, std::uint32_t value) { key(name) += std::to_string(value); }
  void field(std::string_view name, double value) { json::append_double(key(name), value); }
  // A string literal passed as a value would land here, because pointer to bool beats the
  // conversion to std::string. Texts must therefore arrive as std::string.
  void field(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void field(std::string_view name, const std::string& value) { json::append_string(key(name), value); }
  void field(std::string_view name, const std::optional<std::string>& value) {
    if (value) json::append_string(key(name), *value);
    else key(name) += "null";
  }
  // The nested object is built in a writer of its own, so its comma handling starts afresh, and is
  // appended whole after the key that key() has just left open.
  void field(std::string_view name, const InputSummary& input) {
    key(name);
    LineWriter nested;
    nested.field("container", input.container);
    nested.field("codec", input.codec);
    nested.field("resolution", input.resolution);
    nested.field("fps", input.fps);
    nested.field("ten_bit", input.ten_bit);
    nested.field("hdr", input.hdr);
    nested.field("rotated", input.rotated);
    nested.field("audio_tracks", input.audio_tracks);
    nested.field("size", input.size);
    nested.field("duration", input.duration);
    out_ += nested.finish();
  }

  // Moves the buffer out, so a writer is used up by this call and takes no further fields.
  std::string finish() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  LineWriter() { out_ += '{'; }  // an untagged object

  // Appends the separator, the quoted name and the colon, then returns the buffer for the caller
  // to append exactly one value. A size of 1 means that only the opening brace of an untagged
  // object is there, the one case without a comma.
  std::string& key(std::string_view name) {
    if (out_.size() > 1) out_ += ',';
    json::append_string(out_, name);
    out_ += ':';
    return out_;
  }

  std::string out_;
};

// In this and the following overloads the calls fix the order of members in the line, and the
// names have to match the record's field table or the line could not be read back.
std::string write(const StartEvent& e) {
  LineWriter w("start");
  w.field("at", e.at);
  w.field("version", e.version);
  w.field("unclean", e.unclean);
  return w.finish();
}

// Takes the Box because std::visit hands over the alternative as the variant stores it.
std::string write(const Box<TaskEvent>& boxed) {
  const TaskEvent& e = *boxed;
  LineWriter w("task");
  w.field("at", e.at);
  w.field("kind", e.kind);
  w.field("via", e.via);
  w.field("result", e.result);
  w.field("seconds", e.seconds);
  w.field("input", e.input);
  w.field("output", e.output);
  w.field("encoder", e.encoder);
  w.field("stalled", e.stalled);
  return w.finish();
}

std::string write(const PreviewEvent& e) {
  LineWriter w("preview");
  w.field("at", e.at);
  w.field("seconds", e.seconds);
  w.field("ok", e.ok);
  return w.finish();
}

std::string write(const ClipEvent& e) {
  LineWriter w("clip");
  w.field("at", e.at);
  w.field("seconds", e.seconds);
  w.field("encoder", e.encoder);
  w.field("mic", e.mic);
  w.field("mic_silent", e.mic_silent);
  w.field("error", e.error);
  return w.finish();
}

std::string write(const TrashEvent& e) {
  LineWriter w("trash");
  w.field("at", e.at);
  w.field("files", e.files);
  w.field("failed", e.failed);
  w.field("reason", e.reason);
  return w.finish();
}

std::string write(const PanicEvent& e) {
  LineWriter w("panic");
  w.field("at", e.at);
  w.field("message", e.message);
  w.field("location", e.location);
  return w.finish();
}

// ---- reading ----

// A double must be finite: the journal promises finite durations.
Result<double> read_seconds(const Value& value) {
  auto read = json::read_f64(value);
  if (read && !std::isfinite(*read)) return err(json::invalid_value(value, "a finite f64"));
  return read;
}

Result<std::optional<std::string>> read_optional_text(const Value& value) {
  return json::read_optional(value, [](const Value& v) { return json::read_string(v); });
}

// The type of the target selects the reader. Changing the type of a struct member therefore also
// changes which JSON values are accepted for it, without any edit here.
Status<> read_field(std::string& target, const Value& v) { return json::assign(target, json::read_string(v)); }
Status<> read_field(std::optional<std::string>& target, const Value& v) {
  return json::assign(target, read_optional_text(v));
}
Status<> read_field(bool& target, const Value& v) { return json::assign(target, json::read_bool(v)); }
Status<> read_field(std::uint64_t& target, const Value& v) { return json::assign(target, json::read_u64(v)); }
Status<> read_field(std::uint32_t& target, const Value& v) { return json::assign(target, json::read_u32(v)); }
Status<> read_field(double& target, const Value& v) { return json::assign(target, read_seconds(v)); }

constexpr Presence kRequired = Presence::required;
constexpr Presence kOptional = Presence::optional;

constexpr Field kInputFields[] = {
    {"container", kRequired}, {"codec", kOptional}, {"resolution", kOptional}, {"fps", kOptional},
    {"ten_bit", kRequired},   {"hdr", kRequired},   {"rotated", kRequired},    {"audio_tracks", kRequired},
    {"size", kRequired},      {"duration", kOptional}};
// The count in the last text is written by hand, here and in the event shapes below, and has to
// follow the table when a field is added or removed.
constexpr RecordShape kInputShape{"struct InputSummary", kInputFields, "struct InputSummary with 10 elements"};

// Declared ahead of read_nth because the two depend on each other: a task's input is read through
// this overload, and its definition uses read_nth for the members.
Status<> read_field(InputSummary& s, const Value& v);

// Reads the value of field number `n` into the n-th target.
template <class First, class... Rest>
Status<> read_nth(std::size_t n, const Value& value, First& first, Rest&... rest) {
  // Each step drops one target and counts n down. For a StartEvent with targets at, version,
  // unclean, n = 2 passes at and version and reads into unclean.
  if (n == 0) return read_field(first, value);
  if constexpr (sizeof...(rest) > 0) {
    return read_nth(n - 1, value, rest...);
  } else {
    // Reached only when n lies past the last target; the value is then dropped without an error.
    // Each table must therefore be no longer than its target list.
    return ok_unit();
  }
}

// The targets stand in the order of kInputFields, since the field number is all that links a value
// to its member.
Status<> read_field(InputSummary& s, const Value& v) {
  return json::read_record(v, kInputShape, [&](std::size_t field, const Value& x) {
    return read_nth(field, x, s.container, s.codec, s.resolution, s.fps, s.ten_bit, s.hdr, s.rotated,
                    s.audio_tracks, s.size, s.duration);
  });
}

// The body of a record after its tag, as the members of an object or the
// further elements of an array.
struct Body {
  // Both spans borrow from the parsed value, which has to outlive the Body.
  std::span<const json::Member> members;
  std::span<const Value> elements;
  // Says which span counts. Emptiness could not, as an array holding just a tag also leaves no
  // elements.
  bool is_array = false;

  Status<> read(const RecordShape& shape, const json::FieldReader& reader) const {
    return is_array ? json::read_elements(elements, shape, reader) : json::read_members(members, shape, reader);
  }
};

// Reads the fields of `shape` into the given targets, in field order.
template <class... Targets>
Status<> read_fields(const Body& body, const RecordShape& shape, Targets&... targets) {
  // Targets are filled in place while reading goes on, so after an error some of them may already
  // be changed; finish() discards the record then.
  return body.read(shape, [&](std::size_t field, const Value& x) { return read_nth(field, x, targets...); });
}

// The order in each of these tables is that of the targets given in read_body. Swapping two
// entries of the same type in one place only would still compile and exchange their values.
constexpr Field kStartFields[] = {{"at"}, {"version"}, {"unclean"}};
constexpr Field kTaskFields[] = {{"at"},    {"kind"},   {"via"},    {"result"},  {"seconds"},
                                 {"input"}, {"output", kOptional}, {"encoder", kOptional}, {"stalled"}};
constexpr Field kPreviewFields[] = {{"at"}, {"seconds"}, {"ok"}};
constexpr Field kClipFields[] = {{"at"}, {"seconds"}, {"encoder"}, {"mic"}, {"mic_silent"}, {"error", kOptional}};
constexpr Field kTrashFields[] = {{"at"}, {"files"}, {"failed"}, {"reason", kOptional}};
constexpr Field kPanicFields[] = {{"at"}, {"message"}, {"location"}};

constexpr RecordShape kStartShape{"Start", kStartFields, "struct variant Event::Start with 3 elements"};
constexpr RecordShape kTaskShape{"Task", kTaskFields, "struct variant Event::Task with 9 elements"};
constexpr RecordShape kPreviewShape{"Preview", kPreviewFields, "struct variant Event::Preview with 3 elements"};
constexpr RecordShape kClipShape{"Clip", kClipFields, "struct variant Event::Clip with 6 elements"};
constexpr RecordShape kTrashShape{"Trash", kTrashFields, "struct variant Event::Trash with 4 elements"};
constexpr RecordShape kPanicShape{"Panic", kPanicFields, "struct variant Event::Panic with 3 elements"};

// A tag's position is the case number in read_body: "clip" is at 3 and gives a ClipEvent. The
// texts also have to equal those passed to LineWriter.
constexpr std::string_view kTags[] = {"start", "task", "preview", "clip", "trash", "panic"};

// Wraps the record into the variant only if all its fields were read; otherwise the error alone is
// passed on.
template <class T>
Result<Event> finish(const Status<>& status, T record) {
  if (!status) return err(status.error());
  return Event(std::move(record));
}

Result<Event> read_body(std::size_t tag, const Body& body) {
  switch (tag) {
    case 0: {
      StartEvent e;
      const auto status = read_fields(body, kStartShape, e.at, e.version, e.unclean);
      return finish(status, std::move(e));
    }
    case 1: {
      TaskEvent e;
      const auto status = read_fields(body, kTaskShape, e.at, e.kind, e.via, e.result, e.seconds, e.input, e.output,
                                      e.encoder, e.stalled);
      return finish(status, Box<TaskEvent>(std::move(e)));
    }
    case 2: {
      PreviewEvent e;
      const auto status = read_fields(body, kPreviewShape, e.at, e.seconds, e.ok);
      return finish(status, std::move(e));
    }
    case 3: {
      ClipEvent e;
      const auto status = read_fields(body, kClipShape, e.at, e.seconds, e.encoder, e.mic, e.mic_silent, e.error);
      return finish(status, std::move(e));
    }
    case 4: {
      TrashEvent e;
      const auto status = read_fields(body, kTrashShape, e.at, e.files, e.failed, e.reason);
      return finish(status, std::move(e));
    }
    // Stands for index 5, "panic", as read_tag returns nothing higher. A tag added to kTags
    // without a case of its own would be read as a panic record.
    default: {
      PanicEvent e;
      const auto status = read_fields(body, kPanicShape, e.at, e.message, e.location);
      return finish(status, std::move(e));
    }
  }
}

// Gives the index in kTags of an exact, case-sensitive match; a tag that is not a string and an
// unknown text are reported as different errors.
Result<std::size_t> read_tag(const Value& value) {
  if (!value.is_string()) return err(json::invalid_type(value, "variant identifier"));
  for (std::size_t i = 0; i < std::size(kTags); ++i) {
    if (kTags[i] == value.as_string()) return i;
  }
  return err(json::unknown_variant(value.as_string(), kTags));
}

}  // namespace

// The overload is chosen at compile time for each alternative, so a new one in Event does not
// compile until it has a write function.
std::string write_journal_event(const Event& event) {
  return std::visit([](const auto& record) { return write(record); }, event);
}

Result<Event> read_journal_event(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return err(std::move(parsed.error()));
  const Value& value = *parsed;
  if (value.is_object()) {
    const json::Object& members = value.as_object();
    auto tag_value = json::unique_member(members, "e");
    if (!tag_value) return err(std::move(tag_value.error()));
    // The lookup itself succeeded but found no tag, which is reported apart from a failed lookup.
    if (!*tag_value) return err(json::missing_field("e"));
    auto tag = read_tag(**tag_value);
    if (!tag) return err(std::move(tag.error()));
    // "e" is no field of any record, so reading by name passes over it.
    return read_body(*tag, Body{members, {}, false});
  }
  if (value.is_array()) {
    const json::Array& elements = value.as_array();
    // Has to come before front() and subspan(1), both of which need at least one element. With the
    // tag alone, the rest is an empty span and the shape decides about the absent fields.
    if (elements.empty()) return err(json::invalid_length(0, "tagged enum Event"));
    auto tag = read_tag(elements.front());
    if (!tag) return err(std::move(tag.error()));
    return read_body(*tag, Body{{}, std::span<const Value>(elements).subspan(1), true});
  }
  // Valid JSON that is neither object nor array, such as a bare number or null, ends here.
  return err(json::invalid_type(value, "internally tagged enum Event"));
}

}  // namespace brova::report
