/*
 * Stands in for the platform's sound player and overlay cards with two fakes that append each
 * call's arguments to a list instead of playing or drawing. Each fake guards its own list with its
 * own mutex, so call order is kept within a fake but not between sounds and cards. The getters
 * return copies, so a test can look while another thread still records.
 */
#pragma once
// What a save's feedback reaches at the platform's edge: the sounds played
// and the overlay cards shown, recorded.
#include <mutex>
#include <utility>
#include <vector>

#include "platform/overlay_card.h"
#include "platform/sound_player.h"

namespace brova::testing {

class RecordingSoundPlayer final : public platform::SoundPlayer {
 public:
  void play(std::shared_ptr<const std::vector<std::uint8_t>> wav_image) override {
    std::lock_guard lock(mutex_);
    played_.push_back(std::move(wav_image));
  }
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> played() const {
    std::lock_guard lock(mutex_);
    // Copies the pointers, not the sound bytes; a null image is recorded too.
    return played_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> played_;
};

class RecordingOverlayCards final : public platform::OverlayCards {
 public:
  void show(platform::OverlayContent content, platform::OverlayPlacement placement) override {
    std::lock_guard lock(mutex_);
    shown_.emplace_back(std::move(content), placement);
  }
  std::vector<std::pair<platform::OverlayContent, platform::OverlayPlacement>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<platform::OverlayContent, platform::OverlayPlacement>> shown_;
};

}  // namespace brova::testing
