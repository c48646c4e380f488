// Reading an ffprobe-sized document: the strict reader into the project's
// tree against nlohmann::json::parse of the same text. Aim: within 2x.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/parse.h"
#include "json/write.h"

namespace {

// About 100 KB shaped like "ffprobe -show_format -show_streams -show_frames":
// many small objects with string numbers, tags and side data.
const std::string& probe_document() {
  // Built once and shared by the four benchmarks, which ask for it before their loops, so
  // formatting the text is never timed.
  static const std::string text = [] {
    std::string out = R"({"frames":[)";
    for (int i = 0; i < 260; ++i) {
      if (i > 0) out += ',';
      // Doubled braces come out of fmt::format as single ones. The values vary by index: frame 0
      // has pts 0 and a negative pkt_dts of -1024, frame 25 has key_frame 1, pts 12800, pts_time
      // "1.000000" and pkt_size "1925". They need to be valid JSON, not a believable video.
      out += fmt::format(
          R"({{"media_type":"video","stream_index":0,"key_frame":{},"pts":{},"pts_time":"{:.6f}",)"
          R"("pkt_dts":{},"pkt_duration":512,"pkt_size":"{}","width":1920,"height":1080,)"
          R"("pix_fmt":"yuv420p","pict_type":"{}","coded_picture_number":{},"interlaced_frame":0,)"
          R"("side_data_list":[{{"side_data_type":"H.26[45] User Data Unregistered SEI message"}}]}})",
          i % 25 == 0 ? 1 : 0, i * 512, i * 0.04, i * 512 - 1024, 1000 + i * 37, "PBB"[i % 3], i);
    }
    out += R"(],"streams":[)";
    for (int i = 0; i < 24; ++i) {
      if (i > 0) out += ',';
      // In a raw string the "\n" of the display matrix stays a backslash and a letter, so it
      // reaches the readers as a JSON escape they have to decode.
      out += fmt::format(
          R"({{"index":{},"codec_name":"h264","codec_long_name":"H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10",)"
          R"("profile":"High","codec_type":"video","codec_tag_string":"avc1","codec_tag":"0x31637661",)"
          R"("width":1920,"height":1080,"coded_width":1920,"coded_height":1080,"has_b_frames":2,)"
          R"("sample_aspect_ratio":"1:1","display_aspect_ratio":"16:9","pix_fmt":"yuv420p","level":40,)"
          R"("color_range":"tv","color_space":"bt709","chroma_location":"left","refs":1,)"
          R"("r_frame_rate":"30000/1001","avg_frame_rate":"30000/1001","time_base":"1/30000",)"
          R"("start_pts":0,"start_time":"0.000000","duration_ts":9009000,"duration":"300.300000",)"
          R"("bit_rate":"8000000","nb_frames":"9000","extradata_size":48,)"
          R"("disposition":{{"default":1,"dub":0,"original":0,"comment":0,"lyrics":0,"karaoke":0,)"
          R"("forced":0,"hearing_impaired":0,"visual_impaired":0,"clean_effects":0,"attached_pic":0}},)"
          R"("tags":{{"language":"und","handler_name":"VideoHandler","vendor_id":"[0][0][0][0]"}},)"
          R"("side_data_list":[{{"side_data_type":"Display Matrix","rotation":-90,"displaymatrix":"\n00000000:  0 65536 0\n"}}]}})",
          i);
    }
    out += R"(],"format":{"filename":"/home/user/Videos/clip \u00e9.mp4","nb_streams":24,)"
           R"("format_name":"mov,mp4,m4a,3gp,3g2,mj2","start_time":"0.000000","duration":"300.300000",)"
           R"("size":"300300000","bit_rate":"8000000","probe_score":100}})";
    return out;
  }();
  return text;
}

// The tree is destroyed at the end of each iteration, so the time covers building and freeing it.
// BM_NlohmannParse does the same, which keeps the two comparable.
void BM_BrovaParse(benchmark::State& state) {
  const std::string& text = probe_document();
  for (auto _ : state) {
    auto value = brova::json::parse(text);
    // This reader answers errors as a value, so they are checked here; nlohmann's parse throws on
    // bad input and needs no such check.
    if (!value.ok()) state.SkipWithError(value.error().c_str());
    benchmark::DoNotOptimize(value);
  }
  // Gives a rate in bytes per second over the same text for both readers.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BrovaParse);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = probe_document();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

void BM_BrovaWriteCompact(benchmark::State& state) {
  // Parsed once outside the loop, so writing alone is timed. The dereference below relies on
  // probe_document being valid JSON.
  const auto value = brova::json::parse(probe_document());
  for (auto _ : state) {
    std::string text = brova::json::to_compact(*value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BrovaWriteCompact);

void BM_NlohmannDump(benchmark::State& state) {
  const auto value = nlohmann::json::parse(probe_document());
  for (auto _ : state) {
    // Without an indent argument dump() writes compact text, the counterpart of to_compact. The
    // output string is made anew in each iteration, as in the other writer.
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NlohmannDump);

}  // namespace
