// The whole-programme loudness model against the plug-in's own model and the meters.
#include "assist/WholeProgrammeModel.h"
#include "assist/LoudnessModel.h"
#include "assist/ProgrammeProfile.h"
#include "assist/Search.h"

#include "AssistProgrammes.h"

#include <gtest/gtest.h>

using namespace assistprogrammes;
namespace qa = mg::quellor::assist;

namespace
{
// The rate at which every programme, profile and model in these tests is built; the last test
// loops over its own rates and uses this one only to pick its signal.
constexpr double rate = 48000.0;

// Runs a programme through the plug-in's clipping search with the given parameters, and fails the
// test if the search reports failure. The cancel flag passed in stays false throughout.
Stereo clippedBy (const Stereo& s, const mg::QuellorEngine::Params& p)
{
    std::atomic<bool> never { false };
    Stereo out;
    EXPECT_TRUE (qa::search::clippedProgramme (s.left, s.right, p, rate, never, out.left, out.right));
    return out;
}

// Feeds the profile in pieces of chunk frames so that blocks straddle the pieces. For example,
// 480000 frames in pieces of 777 gives 617 full pieces and a last piece of 591 frames.
qa::ProgrammeProfile profileOf (const Stereo& s, int chunk = 777)
{
    qa::ProgrammeProfile p;
    p.prepare (rate, (juce::int64) s.left.size());
    for (size_t pos = 0; pos < s.left.size(); pos += (size_t) chunk)
        p.add (s.left.data() + pos, s.right.data() + pos, (int) std::min ((size_t) chunk, s.left.size() - pos));
    p.finish();
    return p;
}
} // namespace

// Each programme is clipped once, with input gain 3 dB and threshold -6 dB. Both models are then
// asked for the same four drives, so only the model differs.
TEST (WholeProgrammeModel, AgreesWithThePluginsModelAtEveryDrive)
{
    std::atomic<bool> never { false };
    for (const auto& programme : all())
    {
        mg::QuellorEngine::Params params;
        params.inputGain = 3.0f;
        params.clipThreshold = -6.0f;
        const auto c = clippedBy (programme.make (rate, 12.0), params);
        qa::Input in;
        in.sampleRate = rate;
        in.params = params;

        const auto profile = profileOf (c);
        qa::LoudnessModel exact (c.left, c.right, in, never);
        // The model takes a list of profile pointers; a single entry makes the whole programme one
        // track.
        qa::WholeProgrammeModel whole ({ &profile }, in, never);
        for (const auto g : { 0.0f, 4.0f, 10.0f, 18.0f })
        {
            const auto e = exact.at (g), w = whole.at (g);
            std::printf ("%-6s drive %4.1f dB: plug-in's model %7.3f, whole-programme model %7.3f LUFS\n",
                         programme.name.c_str(), (double) g, (double) e, (double) w);
            // K-weighting the programme before the limiter's gain rather than after
            // leaves about 0.1 LU on kicks limited by 10 dB; the renderer measures
            // its output and corrects what is left.
            EXPECT_NEAR (w, e, 0.15) << programme.name << " at " << g << " dB";
        }
    }
}

TEST (WholeProgrammeModel, WithoutLimitingIsWhatTheMetersRead)
{
    // Quiet enough that no drive below 6 dB reaches the 0 dBTP ceiling.
    std::atomic<bool> never { false };
    mg::QuellorEngine::Params params;
    params.limitCeiling = 0.0f;
    params.outputGain = -2.5f;
    const auto s = pink (rate, 10.0);
    qa::Input in;
    in.sampleRate = rate;
    in.params = params;
    const auto profile = profileOf (s);
    qa::WholeProgrammeModel model ({ &profile }, in, never);

    mg::Meters meters;
    meters.prepare (rate, 512);
    // Applies drive 6 dB plus output gain -2.5 dB by hand, a 3.5 dB gain of about 1.496, before
    // metering in 512-frame blocks.
    std::vector<float> l (s.left), r (s.right);
    for (auto* c : { &l, &r })
        for (auto& x : *c)
            x *= (float) mg::units::dbToGain (6.0 - 2.5);
    for (size_t pos = 0; pos < l.size(); pos += 512)
        meters.measureLoudness (l.data() + pos, r.data() + pos, (int) std::min ((size_t) 512, l.size() - pos));
    // The meters' integrated reading from their momentary histogram must match the model within
    // 0.01 LU.
    EXPECT_NEAR (model.at (6.0f), meters.momentaryHistogram().integrated(), 0.01);
}

TEST (WholeProgrammeModel, PoolsTracksAsAnAlbumAndKeepsEachOnesOwn)
{
    std::atomic<bool> never { false };
    qa::Input in;
    in.sampleRate = rate;
    // The loud track is 8 s of drums. The quiet one is 6 s of pink noise scaled by 0.25, about -12
    // dB.
    const auto loud = profileOf (drums (rate, 8.0));
    auto quietProgramme = pink (rate, 6.0);
    for (auto* c : { &quietProgramme.left, &quietProgramme.right })
        for (auto& x : *c)
            x *= 0.25f;
    const auto quiet = profileOf (quietProgramme);

    qa::WholeProgrammeModel album ({ &loud, &quiet }, in, never), loudAlone ({ &loud }, in, never),
        quietAlone ({ &quiet }, in, never);
    const auto pooled = album.at (8.0f);
    // Each track keeps its own figure inside the album, equal to a model built from that track
    // alone.
    EXPECT_NEAR (album.trackLoudness()[0], loudAlone.at (8.0f), 1e-4);
    EXPECT_NEAR (album.trackLoudness()[1], quietAlone.at (8.0f), 1e-4);
    // Between the two, nearer the longer, louder track.
    EXPECT_LT (pooled, album.trackLoudness()[0]);
    EXPECT_GT (pooled, album.trackLoudness()[1]);

    // The same track twice is the track.
    qa::WholeProgrammeModel twice ({ &loud, &loud }, in, never);
    // Listing the same profile twice must give the single track's figure within 1e-4.
    EXPECT_NEAR (twice.at (8.0f), loudAlone.at (8.0f), 1e-4);
}

TEST (WholeProgrammeModel, KeepsAFewBytesPerMillisecond)
{
    // Whatever the rate, 1500 to 2100 blocks a second of 9 bytes each.
    for (const auto r : { 44100.0, 48000.0, 96000.0 })
    {
        // Only at 48 kHz can the shared pink signal be used; the other rates generate each channel
        // separately.
        const auto s = r == rate ? pink (r, 20.0) : Stereo { testsignals::pinkNoise (-20.0, r, 20.0, 3), testsignals::pinkNoise (-20.0, r, 20.0, 4) };
        qa::ProgrammeProfile p;
        p.prepare (r, (juce::int64) s.left.size());
        p.add (s.left.data(), s.right.data(), (int) s.left.size());
        p.finish();
        // The hop must be a whole number of blocks.
        EXPECT_EQ (p.getHopLength() % p.getBlockLength(), 0);
        // At 48000, the block length must lie between 22 and 32 samples.
        EXPECT_LE (p.getBlockLength(), (int) (r / 1500.0));
        EXPECT_GE (p.getBlockLength(), (int) (r / 2100.0));
        // At most 20 s × 2100 blocks × 9 bytes plus 1%, which is 381780 bytes.
        EXPECT_LE (p.bytes(), (size_t) (20.0 * 2100.0 * 9.0 * 1.01)) << r;
    }
}
