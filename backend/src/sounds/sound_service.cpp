#include "sounds/sound_service.h"

#include "assets/front_end_assets.h"
#include "log/log.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tlk::sounds {

bool probeMp3(std::string_view b, Mp3Format& out) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    std::size_t pos = 0;
    if (b.size() >= 10 && b.substr(0, 3) == "ID3") {
        // ID3v2: a 10-byte header whose size is four 7-bit bytes, plus an optional footer.
        std::size_t size = (static_cast<std::size_t>(at(6) & 0x7F) << 21) | ((at(7) & 0x7F) << 14) |
                           ((at(8) & 0x7F) << 7) | (at(9) & 0x7F);
        pos = 10 + size + ((at(5) & 0x10) ? 10 : 0);
    }
    static constexpr int kRates[4][3] = {
        {11025, 12000, 8000},   // MPEG 2.5
        {0, 0, 0},              // reserved
        {22050, 24000, 16000},  // MPEG 2
        {44100, 48000, 32000},  // MPEG 1
    };
    // Allow a little padding before the first frame, as decoders do.
    std::size_t limit = std::min(b.size(), pos + 4096);
    for (; pos + 4 <= limit; ++pos) {
        if (at(pos) != 0xFF || (at(pos + 1) & 0xE0) != 0xE0) continue;
        int version = (at(pos + 1) >> 3) & 0x3;
        int layer = (at(pos + 1) >> 1) & 0x3;
        int bitrate = at(pos + 2) >> 4;
        int rateIndex = (at(pos + 2) >> 2) & 0x3;
        if (version == 1 || layer == 0 || bitrate == 0xF || rateIndex == 3) continue;
        out.sampleRate = kRates[version][rateIndex];
        out.channels = ((at(pos + 3) >> 6) & 0x3) == 3 ? 1 : 2;
        return true;
    }
    return false;
}

double gainForLevel(int64_t level) {
    double exponent = static_cast<double>(level) / 10 - 5;
    if (exponent > 1) exponent = 1;
    return std::pow(2.0, exponent);
}

void applyGain(int16_t* samples, std::size_t count, double gain) {
    if (gain == 1.0) return;
    for (std::size_t i = 0; i < count; ++i) {
        double v = std::round(samples[i] * gain);
        samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
}

namespace {

// The shared volume control, run by the audio task on every mixed buffer:
// above a gain of 1 the mixer's own volume cannot go, so it is applied here.
void postMix(void* udata, Uint8* stream, int len) {
    double gain = static_cast<const std::atomic<double>*>(udata)->load(std::memory_order_relaxed);
    applyGain(reinterpret_cast<int16_t*>(stream), static_cast<std::size_t>(len) / sizeof(int16_t), gain);
}

}  // namespace

SoundService& SoundService::Get() {
    static SoundService* service = new SoundService();  // lives for the process; never torn down
    return *service;
}

bool SoundService::outputOpen() const {
    std::lock_guard lock(mu_);
    return outputOpen_;
}

std::size_t SoundService::decodedCount() const {
    std::lock_guard lock(mu_);
    return cache_.size();
}

bool SoundService::openOutput(int sampleRate) {
    if (outputOpen_) return true;
    if (outputFailed_) return false;
    // The host owns the process's signals.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        outputFailed_ = true;
        log::Error("Failed to initialise audio:", std::string(SDL_GetError()));
        return false;
    }
    Mix_Init(MIX_INIT_MP3);
    // A buffer of 100 ms; the device takes the first sound's rate and keeps it.
    int frames = std::max(sampleRate / 10, 256);
    if (Mix_OpenAudioDevice(sampleRate, AUDIO_S16SYS, 2, frames, nullptr, 0) != 0) {
        outputFailed_ = true;
        log::Error("Failed to open the audio output:", std::string(Mix_GetError()));
        return false;
    }
    Mix_AllocateChannels(32);
    Mix_SetPostMix(postMix, &gain_);
    // The level the player chose stays as it is: opening the output does not
    // reset it.
    outputOpen_ = true;
    return true;
}

void SoundService::Play(std::string_view path) {
    std::lock_guard lock(mu_);
    std::string key(path);
    Mix_Chunk* chunk = nullptr;
    if (auto it = cache_.find(key); it != cache_.end()) {
        chunk = it->second;
    } else {
        // The path is taken as given: only M91 lower-cases.
        auto bytes = assets::FrontEndAssets::Get().ReadFile(path);
        if (!bytes) {
            log::Error(bytes.error());
            return;
        }
        Mp3Format format;
        if (!probeMp3(*bytes, format)) {
            log::Error("Failed to decode", key, "as mp3: no mpeg audio frame");
            return;
        }
        if (!openOutput(format.sampleRate)) return;
        SDL_RWops* rw = SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size()));
        chunk = rw ? Mix_LoadWAV_RW(rw, 1) : nullptr;
        if (!chunk) {
            log::Error("Failed to decode", key, "as mp3:", std::string(Mix_GetError()));
            return;
        }
        cache_.emplace(key, chunk);
        // Bytes per frame of the output: 2 channels of 16 bits.
        log::Debug("Decoded sound", key, "frames:", static_cast<int64_t>(chunk->alen / 4));
    }
    if (silenced_.load()) return;
    if (Mix_PlayChannel(-1, chunk, 0) < 0) log::Debug("No free channel for", key, std::string(Mix_GetError()));
}

void SoundService::SetVolume(int64_t level) {
    std::lock_guard lock(mu_);
    silenced_.store(level == 0);
    double exponent = std::min(static_cast<double>(level) / 10 - 5, 1.0);
    if (log::GetLogLevel() <= log::kDebug) log::Debug("Setting volume to:", exponent, "sent:", level);
    gain_.store(gainForLevel(level));
}

void SoundService::StopAll() {
    std::lock_guard lock(mu_);
    if (outputOpen_) Mix_HaltChannel(-1);
}

}  // namespace tlk::sounds
