// The sound service: plays the MP3 files of the built-in asset tree through
// one audio output with one shared volume.
//
// A sound is decoded once, on its first play, and kept as PCM for the life of
// the process. The output opens at the first sound's sample rate with a
// 100 ms buffer and never closes; later sounds are mixed into it, each played
// once. The shared volume is a gain of 2^exponent with exponent = level/10 - 5
// (at most 1), applied to the mixed output with clipping, so it also reaches
// sounds that are already playing; level 0 keeps new sounds silent. Without
// an audio device every play fails quietly (logged) and nothing else changes.
//
// Any thread may call; plays, volume changes and stops are serialised.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

struct Mix_Chunk;

namespace tlk::sounds {

// What the first frame of an MP3 file says about the stream.
struct Mp3Format {
    int sampleRate = 0;
    int channels = 0;
};

// Reads the format from the first MPEG audio frame (after any ID3v2 tag);
// nullopt-like failure when the bytes are not an MP3 stream.
bool probeMp3(std::string_view bytes, Mp3Format& out);

// The gain of a volume level: 2^(level/10 - 5), at most 2.
double gainForLevel(int64_t level);

// Multiplies 16-bit samples by the gain, clipped to the sample range.
void applyGain(int16_t* samples, std::size_t count, double gain);

class SoundService {
public:
    // Plays the asset at that exact path once; failures are logged.
    void Play(std::string_view path);
    // Sets the shared gain and whether new sounds stay silent (level 0).
    void SetVolume(int64_t level);
    // Stops every sound at once, the background sound included.
    void StopAll();

    double gain() const { return gain_.load(); }
    bool silenced() const { return silenced_.load(); }
    bool outputOpen() const;
    std::size_t decodedCount() const;

    static SoundService& Get();

private:
    SoundService() = default;
    bool openOutput(int sampleRate);  // under mu_

    mutable std::mutex mu_;
    std::unordered_map<std::string, Mix_Chunk*> cache_;  // never freed: lives for the process
    bool outputOpen_ = false;
    bool outputFailed_ = false;
    std::atomic<double> gain_{1.0};  // 2^0 at load
    std::atomic<bool> silenced_{false};
};

inline SoundService& Service() { return SoundService::Get(); }

}  // namespace tlk::sounds
