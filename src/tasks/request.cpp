/*
 * Reads a JSON value into the TaskRequest variant. The kind is found first, as the "kind" member
 * of an object or the first element of an array; it selects a record shape and a request with
 * default fields, whose members are then filled through references. The JSON record readers report
 * a field by its number, and read_nth turns that number into the matching member, so the field
 * tables and the tuples of members must keep the same order. The first error ends the reading, and
 * the partly filled request is dropped.
 */
#include "tasks/request.h"

#include <array>
#include <span>
#include <tuple>
#include <utility>

#include "json/errors.h"
#include "json/record_reader.h"

namespace brova::tasks {
namespace {

using json::Field;
using json::Presence;
using json::RecordShape;
using json::Value;

constexpr auto req = Presence::required;
constexpr auto opt = Presence::optional;
constexpr auto off = Presence::trailing;  // may be left off, or has a default

// The position is the kind's number: it is cast to and from TaskKind, indexes kKindShapes and
// picks the alternative of TaskRequest. "mute" at 6 needs the Mute shape and the Mute request at 6
// too, so a new kind goes into the same place in each of them.
constexpr std::array<std::string_view, 11> kKindNames = {
    "trim", "trim_segments", "compress_cut", "compress", "convert", "extract",
    "mute", "replace_audio", "add_music",    "join",     "rotate"};
// In the order of the ExtractFormat enumerators, since the index found here is cast to the enum
// and back; kTurns follows Turn in the same way.
constexpr std::array<std::string_view, 3> kExtractFormats = {"m4a", "mp3", "wav"};
constexpr std::array<std::string_view, 3> kTurns = {"left90", "right90", "half"};

constexpr Field kSegmentFields[] = {{"start", req}, {"end", req}};
constexpr RecordShape kSegmentShape{"struct Segment", kSegmentFields, "struct Segment with 2 elements"};
// Shares the fields of a segment but has its own texts, so that a Range is not described as a
// Segment.
constexpr RecordShape kRangeShape{"struct Range", kSegmentFields, "struct Range with 2 elements"};
constexpr Field kMixTrackFields[] = {{"path", req}, {"volume", req}, {"start", off}, {"from", off}, {"to", off}};
constexpr RecordShape kMixTrackShape{"struct MixTrack", kMixTrackFields, "struct MixTrack with 5 elements"};
constexpr Field kMovedFields[] = {{"start", req}, {"end", req}, {"at", req}};
constexpr RecordShape kMovedShape{"struct MovedAudio", kMovedFields, "struct MovedAudio with 3 elements"};
constexpr Field kAudioEditFields[] = {{"mute_original", off}, {"moved", off}, {"gain", off}};
constexpr RecordShape kAudioEditShape{"struct AudioEdit", kAudioEditFields, ""};

// The order within each of these tables is the field's number, both for a body written as an array
// and for the tuple that fields() returns for the kind.
constexpr Field kTrimFields[] = {{"input", req}, {"start", req}, {"end", req}, {"exact", req}, {"fit_bytes", off}};
constexpr Field kTrimSegmentsFields[] = {{"input", req}, {"keep", req},      {"exact", req},
                                         {"mute", off},  {"audio", off},     {"fit_bytes", off}};
constexpr Field kCompressCutFields[] = {
    {"input", req}, {"target_bytes", req}, {"keep", off}, {"mute", off}, {"audio", off}};
constexpr Field kCompressFields[] = {{"input", req}, {"target_bytes", req}, {"range", off}};
constexpr Field kConvertFields[] = {{"input", req}, {"max_compat", req}};
constexpr Field kExtractFields[] = {{"input", req}, {"format", req}, {"track", opt}};
constexpr Field kMuteFields[] = {{"input", req}};
constexpr Field kReplaceAudioFields[] = {{"input", req}, {"audio", req}, {"track", opt}};
constexpr Field kAddMusicFields[] = {{"input", req}, {"tracks", req}, {"original_volume", off}, {"original_cuts", off}};
constexpr Field kJoinFields[] = {{"inputs", req}};
constexpr Field kRotateFields[] = {{"input", req}, {"turn", req}, {"recode", req}};

// A kind's body is always an object or an array, so its shapes need no name.
constexpr std::array<RecordShape, 11> kKindShapes = {{
    {"", kTrimFields, "struct variant TaskRequest::Trim with 4 elements"},
    {"", kTrimSegmentsFields, "struct variant TaskRequest::TrimSegments with 5 elements"},
    {"", kCompressCutFields, "struct variant TaskRequest::CompressCut with 5 elements"},
    {"", kCompressFields, "struct variant TaskRequest::Compress with 3 elements"},
    {"", kConvertFields, "struct variant TaskRequest::Convert with 2 elements"},
    {"", kExtractFields, "struct variant TaskRequest::Extract with 3 elements"},
    {"", kMuteFields, "struct variant TaskRequest::Mute with 1 element"},
    {"", kReplaceAudioFields, "struct variant TaskRequest::ReplaceAudio with 3 elements"},
    {"", kAddMusicFields, "struct variant TaskRequest::AddMusic with 4 elements"},
    {"", kJoinFields, "struct variant TaskRequest::Join with 1 element"},
    {"", kRotateFields, "struct variant TaskRequest::Rotate with 3 elements"},
}};

// One reader per field type; every string of a request is a path.
Status<> read_value(std::string& target, const Value& v);
// Declared ahead of the templates below: a call on a plain double or bool inside a template finds
// only the overloads already declared where the template is written.
Status<> read_value(double& target, const Value& v);
Status<> read_value(bool& target, const Value& v);
Status<> read_value(std::uint32_t& target, const Value& v);
Status<> read_value(std::uint64_t& target, const Value& v);
Status<> read_value(TimePair& target, const Value& v);
Status<> read_value(ExtractFormat& target, const Value& v);
Status<> read_value(Turn& target, const Value& v);
Status<> read_value(Segment& target, const Value& v);
Status<> read_value(Range& target, const Value& v);
Status<> read_value(MixTrack& target, const Value& v);
Status<> read_value(MovedAudio& target, const Value& v);
Status<> read_value(AudioEdit& target, const Value& v);

// Both templates are declared before either body, so that they can nest: the reader of an optional
// list has to see the reader of lists.
template <class T>
Status<> read_value(std::optional<T>& target, const Value& v);
template <class T>
Status<> read_value(std::vector<T>& target, const Value& v);

// Null is no value; anything else is read as T.
template <class T>
Status<> read_value(std::optional<T>& target, const Value& v) {
  // An explicit null clears the target, so it also replaces a default that was there.
  if (v.is_null()) {
    target.reset();
    return ok_unit();
  }
  // Read into a local first, so a failed read leaves the target as it was.
  T value{};
  if (auto status = read_value(value, v); !status) return status;
  target = std::move(value);
  return ok_unit();
}

template <class T>
Status<> read_value(std::vector<T>& target, const Value& v) {
  if (!v.is_array()) return err(json::invalid_type(v, "a sequence"));
  // Collected aside and moved over at the end: a bad element, say the third of five, ends the
  // reading with its own error and leaves the target list untouched.
  std::vector<T> items;
  items.reserve(v.as_array().size());
  for (const Value& element : v.as_array()) {
    T item{};
    if (auto status = read_value(item, element); !status) return status;
    items.push_back(std::move(item));
  }
  target = std::move(items);
  return ok_unit();
}

// Reads the value of field number `n` into the n-th target.
template <class First, class... Rest>
Status<> read_nth(std::size_t n, const Value& value, First& first, Rest&... rest) {
  // Each step drops the first target and lowers n. For a MovedAudio, field 2 passes start with n =
  // 2 and end with n = 1, and reaches at with n = 0.
  if (n == 0) return read_value(first, value);
  // Decided at compile time, because a call with no targets left would match no overload.
  if constexpr (sizeof...(rest) > 0) {
    return read_nth(n - 1, value, rest...);
  } else {
    // A number past the last target counts as success and reads nothing. A field added to a table
    // therefore needs its target as well, or its value is dropped without an error.
    return ok_unit();
  }
}

template <class... Targets>
Status<> read_fields(const Value& v, const RecordShape& shape, Targets&... targets) {
  // The lambda holds the targets by reference and runs during read_record, so values land directly
  // in the caller's members.
  return json::read_record(v, shape, [&](std::size_t field, const Value& x) { return read_nth(field, x, targets...); });
}

Status<> read_value(std::string& target, const Value& v) { return json::assign(target, json::read_string(v, "path string")); }
Status<> read_value(double& target, const Value& v) { return json::assign(target, json::read_f64(v)); }
Status<> read_value(bool& target, const Value& v) { return json::assign(target, json::read_bool(v)); }
Status<> read_value(std::uint32_t& target, const Value& v) { return json::assign(target, json::read_u32(v)); }
Status<> read_value(std::uint64_t& target, const Value& v) { return json::assign(target, json::read_u64(v)); }

Status<> read_value(TimePair& target, const Value& v) {
  if (!v.is_array()) return err(json::invalid_type(v, "an array of length 2"));
  const auto& elements = v.as_array();
  if (elements.size() < 2) {
    // The elements that are there are read first, as a sequence reader would.
    for (const Value& element : elements) {
      if (auto status = json::read_f64(element); !status) return err(status.error());
    }
    return err(json::invalid_length(elements.size(), "an array of length 2"));
  }
  // Elements are read before a surplus is reported: [1, "x", 3] fails on the string, while [1, 2,
  // 3] fails on its length.
  if (auto status = read_value(target.first, elements[0]); !status) return status;
  if (auto status = read_value(target.second, elements[1]); !status) return status;
  if (elements.size() > 2) return err(json::invalid_length(elements.size(), json::elements_in_sequence(2)));
  return ok_unit();
}

template <class Enum, std::size_t N>
Status<> read_choice(Enum& target, const Value& v, const std::array<std::string_view, N>& names) {
  auto index = json::read_enum(v, names, json::UnitValue::null_or_empty_object);
  if (!index) return err(index.error());
  // The cast relies on the names standing in the order of the enumerators.
  target = static_cast<Enum>(*index);
  return ok_unit();
}

Status<> read_value(ExtractFormat& target, const Value& v) { return read_choice(target, v, kExtractFormats); }
Status<> read_value(Turn& target, const Value& v) { return read_choice(target, v, kTurns); }

// The members follow the order of the shape's field table. Swapping start and end here would still
// compile and would exchange the two times, as both are doubles.
Status<> read_value(Segment& s, const Value& v) { return read_fields(v, kSegmentShape, s.start, s.end); }
Status<> read_value(Range& r, const Value& v) { return read_fields(v, kRangeShape, r.start, r.end); }
Status<> read_value(MixTrack& t, const Value& v) {
  return read_fields(v, kMixTrackShape, t.path, t.volume, t.start, t.from, t.to);
}
Status<> read_value(MovedAudio& m, const Value& v) { return read_fields(v, kMovedShape, m.start, m.end, m.at); }
Status<> read_value(AudioEdit& a, const Value& v) {
  return read_fields(v, kAudioEditShape, a.mute_original, a.moved, a.gain);
}

// The body after the kind: the object's members (the "kind" member is no
// field of any kind, so it is skipped like any other name) or the array's
// further elements.
struct Body {
  // Only a reference, so the JSON value must outlive the Body.
  const Value& whole;

  template <class... Targets>
  Status<> read(const RecordShape& shape, Targets&... targets) const {
    auto reader = [&](std::size_t field, const Value& x) { return read_nth(field, x, targets...); };
    if (whole.is_object()) return json::read_members(whole.as_object(), shape, reader);
    const auto& elements = whole.as_array();
    // Skips the kind, so that field 0 is the second element: in ["mute", "a.mp4"] the path is read
    // into input. The array cannot be empty here, since read_task_request refuses one without a
    // kind.
    return json::read_elements(std::span<const Value>(elements).subspan(1), shape, reader);
  }
};

// The fields of each kind, in their order.
auto fields(TrimRequest& r) { return std::tie(r.input, r.start, r.end, r.exact, r.fit_bytes); }
// std::tie yields references, so reading into the tuple writes into the request itself. Position 2
// is exact here and in kTrimSegmentsFields, and the other positions must agree in the same way.
auto fields(TrimSegmentsRequest& r) { return std::tie(r.input, r.keep, r.exact, r.mute, r.audio, r.fit_bytes); }
auto fields(CompressCutRequest& r) { return std::tie(r.input, r.target_bytes, r.keep, r.mute, r.audio); }
auto fields(CompressRequest& r) { return std::tie(r.input, r.target_bytes, r.range); }
auto fields(ConvertRequest& r) { return std::tie(r.input, r.max_compat); }
auto fields(ExtractRequest& r) { return std::tie(r.input, r.format, r.track); }
auto fields(MuteRequest& r) { return std::tie(r.input); }
auto fields(ReplaceAudioRequest& r) { return std::tie(r.input, r.audio, r.track); }
auto fields(AddMusicRequest& r) { return std::tie(r.input, r.tracks, r.original_volume, r.original_cuts); }
auto fields(JoinRequest& r) { return std::tie(r.inputs); }
auto fields(RotateRequest& r) { return std::tie(r.input, r.turn, r.recode); }

// A request of the kind with every field at its default.
template <std::size_t... I>
TaskRequest default_request(TaskKind kind, std::index_sequence<I...>) {
  // The fold below turns the run-time kind into the constant index that emplace needs: every index
  // is compared, and the one equal to the kind replaces the first alternative made here.
  TaskRequest request;
  ((static_cast<std::size_t>(kind) == I ? (request.emplace<I>(), 0) : 0), ...);
  return request;
}

Result<TaskRequest> read_kind(TaskKind kind, const Body& body) {
  const RecordShape& shape = kKindShapes[static_cast<std::size_t>(kind)];
  TaskRequest request = default_request(kind, std::make_index_sequence<std::variant_size_v<TaskRequest>>());
  // visit finds the request's actual type, fields lists its members and apply spreads them as the
  // targets of one read. Members whose fields are left off keep their defaults.
  auto status = std::visit(
      [&](auto& r) { return std::apply([&](auto&... targets) { return body.read(shape, targets...); }, fields(r)); },
      request);
  if (!status) return err(status.error());
  return request;
}

Result<TaskKind> read_kind_tag(const Value& tag) {
  if (!tag.is_string()) return err(json::invalid_type(tag, "variant identifier"));
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    // An exact, case-sensitive match: "Trim" is refused as an unknown variant.
    if (kKindNames[i] == tag.as_string()) return static_cast<TaskKind>(i);
  }
  return err(json::unknown_variant(tag.as_string(), kKindNames));
}

}  // namespace

// The index is not checked, so kind must be one of the enumerators that have a name in the table.
std::string_view task_kind_name(TaskKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }
std::string_view extract_format_name(ExtractFormat format) { return kExtractFormats[static_cast<std::size_t>(format)]; }
std::string_view turn_name(Turn turn) { return kTurns[static_cast<std::size_t>(turn)]; }

Result<TaskRequest> read_task_request(const Value& value) {
  // Stays null when an object has no "kind" or an array is empty; both then end in the same
  // missing-field error.
  const Value* tag = nullptr;
  if (value.is_object()) {
    auto found = json::unique_member(value.as_object(), "kind");
    if (!found) return err(found.error());
    tag = found.value();
  } else if (value.is_array()) {
    if (!value.as_array().empty()) tag = &value.as_array().front();
  } else {
    return err(json::invalid_type(value, "internally tagged enum TaskRequest"));
  }
  if (tag == nullptr) return err(json::missing_field("kind"));
  auto kind = read_kind_tag(*tag);
  if (!kind) return err(kind.error());
  // Hands over the whole value, not just what follows the kind, because Body skips the kind
  // itself. The temporary Body lives until read_kind returns.
  return read_kind(*kind, Body{value});
}

}  // namespace brova::tasks
