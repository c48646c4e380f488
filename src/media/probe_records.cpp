/*
 * Turns ffprobe's JSON into the Raw records. Each record type has a field table, a shape naming it
 * and a reader whose callback gets a field's position in that table and assigns the matching
 * member, so table order and case numbers must change together. Reading descends from the document
 * to the format and the streams, and from a stream to its tags, disposition and side data. An
 * error at one level is handed up through the levels above it, and no partly filled record is
 * returned.
 */
#include "media/probe_records.h"

#include "json/errors.h"
#include "json/parse.h"
#include "json/record_reader.h"

namespace brova::media {
namespace {

using json::assign;
using json::Field;
using json::Presence;
using json::RecordShape;
using json::Value;

// In the tables below only index, format_name and size are listed without this mark.
constexpr auto kOptional = Presence::trailing;

// Also used for figures ffprobe prints as text, such as "nb_frames": "250"; a bare JSON number
// there is a wrong type and fails the document.
Result<std::optional<std::string>> optional_text(const Value& v) {
  return json::read_optional(v, [](const Value& x) { return json::read_string(x); });
}

// A list field: absent is empty, null is an error like any other non-array.
template <class T, class ReadItem>
Result<std::vector<T>> read_list(const Value& v, ReadItem read_item) {
  if (!v.is_array()) return err(json::invalid_type(v, "a sequence"));
  std::vector<T> items;
  items.reserve(v.as_array().size());
  for (const auto& item : v.as_array()) {
    auto read = read_item(item);
    // One bad item fails the whole list; the items read so far are thrown away.
    if (!read) return err(std::move(read.error()));
    items.push_back(std::move(read.value()));
  }
  return items;
}

// A map field: a name given twice keeps its last value.
template <class T, class ReadValue>
Result<std::map<std::string, T>> read_map(const Value& v, ReadValue read_value) {
  if (!v.is_object()) return err(json::invalid_type(v, "a map"));
  std::map<std::string, T> out;
  for (const auto& member : v.as_object()) {
    auto read = read_value(member.value);
    if (!read) return err(std::move(read.error()));
    // Assignment through operator[] overwrites, where insert would keep the first: "eng" and then
    // "ger" under one key leaves "ger".
    out[member.key] = std::move(read.value());
  }
  return out;
}

// Side data that describes something other than rotation still yields an entry, with the field
// empty.
constexpr Field kSideDataFields[] = {{"rotation", kOptional}};
constexpr RecordShape kSideData{"struct RawSideData", kSideDataFields, "struct RawSideData with 1 element"};

// The table has a single field, so the callback ignores the position it is given.
Result<RawSideData> read_side_data(const Value& v) {
  RawSideData out;
  auto status = json::read_record(v, kSideData, [&](std::size_t, const Value& x) {
    return assign(out.rotation, json::read_optional(x, json::read_f64));
  });
  if (!status) return err(std::move(status.error()));
  return out;
}

// The position here is the case number in read_stream: index is 0, side_data_list 25 and
// has_b_frames 28. Inserting a field in the middle shifts the ones after it and would send values
// to the wrong members.
constexpr Field kStreamFields[] = {
    {"index"},          {"codec_type", kOptional},     {"codec_name", kOptional},
    {"profile", kOptional},     {"bit_rate", kOptional},        {"width", kOptional},
    {"height", kOptional},      {"pix_fmt", kOptional},         {"sample_aspect_ratio", kOptional},
    {"time_base", kOptional},   {"r_frame_rate", kOptional},    {"avg_frame_rate", kOptional},
    {"nb_frames", kOptional},   {"color_transfer", kOptional},  {"color_primaries", kOptional},
    {"color_space", kOptional}, {"level", kOptional},           {"field_order", kOptional},
    {"color_range", kOptional}, {"channels", kOptional},        {"channel_layout", kOptional},
    {"sample_rate", kOptional}, {"sample_fmt", kOptional},      {"tags", kOptional},
    {"disposition", kOptional}, {"side_data_list", kOptional},  {"start_time", kOptional},
    {"duration", kOptional},     {"has_b_frames", kOptional},
};
// The count in the text is written by hand and has to follow the table's length.
constexpr RecordShape kStream{"struct RawStream", kStreamFields, "struct RawStream with 29 elements"};

Result<RawStream> read_stream(const Value& v) {
  RawStream s;
  auto u32 = [](const Value& x) { return json::read_optional(x, json::read_u32); };
  auto status = json::read_record(v, kStream, [&](std::size_t field, const Value& x) -> Status<> {
    switch (field) {
      case 0: return assign(s.index, json::read_u32(x));
      case 1: return assign(s.codec_type, optional_text(x));
      case 2: return assign(s.codec_name, optional_text(x));
      case 3: return assign(s.profile, optional_text(x));
      case 4: return assign(s.bit_rate, optional_text(x));
      case 5: return assign(s.width, u32(x));
      case 6: return assign(s.height, u32(x));
      case 7: return assign(s.pix_fmt, optional_text(x));
      case 8: return assign(s.sample_aspect_ratio, optional_text(x));
      case 9: return assign(s.time_base, optional_text(x));
      case 10: return assign(s.r_frame_rate, optional_text(x));
      case 11: return assign(s.avg_frame_rate, optional_text(x));
      case 12: return assign(s.nb_frames, optional_text(x));
      case 13: return assign(s.color_transfer, optional_text(x));
      case 14: return assign(s.color_primaries, optional_text(x));
      case 15: return assign(s.color_space, optional_text(x));
      // Signed because ffprobe gives -99 for an unknown level; read as unsigned, that would make
      // the whole document unreadable.
      case 16: return assign(s.level, json::read_optional(x, json::read_i32));
      case 17: return assign(s.field_order, optional_text(x));
      case 18: return assign(s.color_range, optional_text(x));
      case 19: return assign(s.channels, u32(x));
      case 20: return assign(s.channel_layout, optional_text(x));
      // ffprobe prints the sample rate as text ("48000") but the channel count as a number, hence
      // the different readers for the two.
      case 21: return assign(s.sample_rate, optional_text(x));
      case 22: return assign(s.sample_fmt, optional_text(x));
      case 23: return assign(s.tags, read_map<std::string>(x, [](const Value& t) { return json::read_string(t); }));
      case 24: return assign(s.disposition, read_map<std::int64_t>(x, json::read_i64));
      // Nested reading: an error in one side data entry fails this stream, and through read_list
      // the whole stream list.
      case 25: return assign(s.side_data_list, read_list<RawSideData>(x, read_side_data));
      case 26: return assign(s.start_time, optional_text(x));
      case 27: return assign(s.duration, optional_text(x));
      // Stands for position 28, has_b_frames. A field added to the end of the table needs this
      // turned into its own case first, or its value would land in has_b_frames too.
      default: return assign(s.has_b_frames, u32(x));
    }
  });
  if (!status) return err(std::move(status.error()));
  return s;
}

constexpr Field kFormatFields[] = {
    {"format_name"}, {"size"}, {"duration", kOptional}, {"start_time", kOptional}, {"bit_rate", kOptional}};
constexpr RecordShape kFormat{"struct RawFormat", kFormatFields, "struct RawFormat with 5 elements"};

Result<RawFormat> read_format(const Value& v) {
  RawFormat f;
  auto status = json::read_record(v, kFormat, [&](std::size_t field, const Value& x) -> Status<> {
    switch (field) {
      case 0: return assign(f.format_name, json::read_string(x));
      // The file size is text as well, and is kept unconverted, so a string that is not a number
      // passes here.
      case 1: return assign(f.size, json::read_string(x));
      case 2: return assign(f.duration, optional_text(x));
      case 3: return assign(f.start_time, optional_text(x));
      default: return assign(f.bit_rate, optional_text(x));
    }
  });
  if (!status) return err(std::move(status.error()));
  return f;
}

// Both are optional: "{}" reads as a probe without format or streams and is no error, so callers
// have to test `format` before using it.
constexpr Field kProbeFields[] = {{"format", kOptional}, {"streams", kOptional}};
constexpr RecordShape kProbe{"struct RawProbe", kProbeFields, "struct RawProbe with 2 elements"};

}  // namespace

Result<RawProbe> parse_probe_json(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return err(std::move(document.error()));
  // The parsed document ends with this function; the records own their strings and maps, so the
  // result outlives it.
  return read_probe_document(*document);
}

// Takes a document by reference, so a caller that also walks its packets with
// for_each_listed_packet needs to parse the text only once.
Result<RawProbe> read_probe_document(const json::Value& document) {
  RawProbe probe;
  auto status = json::read_record(document, kProbe, [&](std::size_t field, const Value& x) -> Status<> {
    if (field == 0) return assign(probe.format, json::read_optional(x, read_format));
    // Position 1, the only other field in the table.
    return assign(probe.streams, read_list<RawStream>(x, read_stream));
  });
  if (!status) return err(std::move(status.error()));
  return probe;
}

}  // namespace brova::media
