/*
 * Keeps what was learned of a few files in memory, each under its stamp, with one mutex over all
 * of it. A reader locks, looks the stamp up and gets a copy or a shared pointer; a missing entry
 * reads as an empty answer, so the caller has to find the value itself and hand it to the matching
 * keep method. Keeping a value also moves its file to the front, which decides what is dropped
 * when the cache is full.
 */
#include "orchestrator/input_cache.h"

#include <algorithm>

namespace brova::orchestrator {

// The caller holds `mutex_`, and the pointer is good only while it does: a later keep may move or
// drop the entry. Looking up leaves the order as it is, so reading a file does not save it from
// being dropped.
const InputCache::Entry* InputCache::find_locked(const InputStamp& file) const {
  auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.file == file; });
  return at == entries_.end() ? nullptr : &*at;
}

InputCache::Entry& InputCache::touch_locked(const InputStamp& file) {
  auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.file == file; });
  Entry entry{file, {}, {}, {}, {}, {}};
  if (at != entries_.end()) {
    entry = std::move(*at);
    entries_.erase(at);
  }
  entries_.push_front(std::move(entry));
  // Only a new file can exceed the limit: with four kept, a fifth pushes out the one whose last
  // keep is oldest.
  if (entries_.size() > kFilesKept) entries_.pop_back();
  return entries_.front();
}

std::optional<media::MediaInfo> InputCache::analysis(const InputStamp& file) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find_locked(file);
  if (!entry) return std::nullopt;
  return entry->analysis;
}

void InputCache::keep_analysis(const InputStamp& file, media::MediaInfo analysis) {
  std::lock_guard lock(mutex_);
  touch_locked(file).analysis = std::move(analysis);
}

std::shared_ptr<const PlanPackets> InputCache::packets(const InputStamp& file, std::uint32_t stream_index,
                                                       const std::string& intervals) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find_locked(file);
  if (!entry) return nullptr;
  for (const auto& listing : entry->listings) {
    if (listing.stream_index == stream_index && listing.intervals == intervals) return listing.packets;
  }
  return nullptr;
}

void InputCache::keep_packets(const InputStamp& file, std::uint32_t stream_index, std::string intervals,
                              PlanPackets packets) {
  // Listings are shared as const, so one dropped here lives on for a caller still holding it.
  auto kept = std::make_shared<const PlanPackets>(std::move(packets));
  std::lock_guard lock(mutex_);
  auto& listings = touch_locked(file).listings;
  // Must run before `intervals` is moved from below, as the comparison reads it.
  std::erase_if(listings, [&](const Listing& l) { return l.stream_index == stream_index && l.intervals == intervals; });
  listings.push_front({stream_index, std::move(intervals), std::move(kept)});
  if (listings.size() > kListingsKept) listings.pop_back();
}

std::optional<KeyframeEntries> InputCache::keyframes(const InputStamp& file) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find_locked(file);
  if (!entry) return std::nullopt;
  return entry->keyframes;
}

void InputCache::keep_keyframes(const InputStamp& file, KeyframeEntries entries) {
  std::lock_guard lock(mutex_);
  touch_locked(file).keyframes = std::move(entries);
}

// An outer value holding an inner none is a kept answer too, not a miss.
std::optional<std::optional<double>> InputCache::sound_read_start(const InputStamp& file, double seek) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find_locked(file);
  if (!entry) return std::nullopt;
  for (const auto& [sought, from] : entry->sound_reads)
    if (sought == seek) return from;
  return std::nullopt;
}

void InputCache::keep_sound_read_start(const InputStamp& file, double seek, std::optional<double> from) {
  std::lock_guard lock(mutex_);
  auto& reads = touch_locked(file).sound_reads;
  std::erase_if(reads, [&](const auto& read) { return read.first == seek; });
  reads.emplace_front(seek, from);
  if (reads.size() > kListingsKept) reads.pop_back();
}

std::optional<double> InputCache::sound_packet(const InputStamp& file) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find_locked(file);
  return entry ? entry->sound_packet : std::nullopt;
}

void InputCache::keep_sound_packet(const InputStamp& file, double length) {
  std::lock_guard lock(mutex_);
  touch_locked(file).sound_packet = length;
}

}  // namespace brova::orchestrator
