// OpenAL Soft's wave writer driver as the device: what the units play lands in a WAV file, which
// the engine's own WAV reader reads back. Its own program: the driver is chosen through a
// configuration file named by ALSOFT_CONF, read once per process at the first OpenAL call.
#include <gtest/gtest.h>

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alext.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vnt/audio_player/impl/open_al/audio_manager_impl.hpp"
#include "vnt/audio_player/impl/open_al/audio_unit_impl.hpp"
#include "vnt/audio_player/internal/wav_reader.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "wav_bytes.hpp"

namespace {

class wave_writer : public testing::Test {
protected:
    wave_writer() {
        dir.write("alsoft.conf", "[general]\ndrivers=wave\n[wave]\nfile=" + (dir / "out.wav").string() + "\n");
        ::unsetenv("ALSOFT_DRIVERS");
        ::setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
        resources->add_url_scheme_handler("file");
        resources->add_base_url("file://" + dir.path().string() + "/");
        // A quarter second of a 440 Hz tone at half scale, stereo 44.1 kHz.
        std::vector<std::int16_t> tone;
        for (int i = 0; i < 11025; ++i) {
            const auto v = std::int16_t(16000 * std::sin(2 * M_PI * 440 * i / 44100.0));
            tone.insert(tone.end(), {v, v});
        }
        dir.write("tone.wav", vnt::test::as_string(vnt::test::wav16(2, 44100, tone)));
    }

    // Plays the tone once at `volume` (none: the unit's default) through a manager of its own and
    // returns the sum of squares of what the device wrote (silence adds nothing).
    double played_energy(const float* volume, std::uint32_t& channels_out) {
        {
            vnt::audio_manager_impl manager;
            EXPECT_NE(manager.context(), nullptr) << "the wave writer driver did not open";
            if (!manager.context()) return 0;
            vnt::audio_unit_impl unit(manager.context(), "tone.wav", 0, 0);
            if (volume) unit.set_volume(*volume);
            unit.play(false);
            ALint state = AL_PLAYING;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (state != AL_STOPPED && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::yield();
                alcSetThreadContext(manager.context());
                alGetSourcei(unit.source(), AL_SOURCE_STATE, &state);
            }
            EXPECT_EQ(state, AL_STOPPED);
        } // the device closes with its last manager and completes the file
        const auto bytes = vnt::test::read_file(dir / "out.wav");
        vnt::internal::wav_reader reader;
        EXPECT_TRUE(reader.open(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) << reader.refusal();
        channels_out = reader.channels();
        std::vector<std::int16_t> samples(reader.total_sample_count());
        samples.resize(reader.read_s16(samples.data(), samples.size()));
        double energy = 0;
        for (auto s : samples) energy += double(s) * double(s);
        return energy;
    }

    vnt::test::temp_dir dir;
    std::unique_ptr<vnt::resource_manager> resources = std::make_unique<vnt::resource_manager>();
};

TEST_F(wave_writer, the_default_gain_plays_at_seven_tenths_of_full_gain) {
    std::uint32_t channels = 0;
    const double at_default = played_energy(nullptr, channels);
    EXPECT_EQ(channels, 2u);
    const float full = 1.0f;
    const double at_full = played_energy(&full, channels);
    ASSERT_GT(at_full, 0);
    EXPECT_NEAR(std::sqrt(at_default / at_full), 0.70, 0.01);
}

} // namespace
