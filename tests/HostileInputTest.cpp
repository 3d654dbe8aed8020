// Damaged and hostile input, one case per kind that once crashed, hung, ran
// away or lost data: the renderer answers each with its message and exit code
// under limits on memory, CPU time and file size; the state restore and the
// shared preference domain change nothing; the page bridge stays usable.
#include "Slowdown.h"
#include "base/UntrustedText.h"
#include "link/PreferenceStore.h"
#include "plugin/QuellorProcessor.h"

#include "CorrectedAlbum.h"
#include "FolderSnapshot.h"
#include "ParameterAccess.h"
#include "Prerequisite.h"
#include "RenderRunner.h"
#include "ScopedEnv.h"
#include "WaitFor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace renderrunner;

namespace
{
// ---------------------------------------------------------------- fixtures

juce::MemoryBlock bytes (std::initializer_list<juce::MemoryBlock> parts)
{
    // Concatenates the parts in the order given, and an empty list gives an empty block; every
    // fixture file below is built from smaller blocks this way.
    juce::MemoryBlock b;
    for (const auto& p : parts)
        b.append (p.getData(), p.getSize());
    return b;
}

// The string's UTF-8 bytes with no terminating zero, so a four-letter id such as "RIFF" or "fmt "
// takes exactly four bytes.
juce::MemoryBlock text (const juce::String& s) { return { s.toRawUTF8(), s.getNumBytesAsUTF8() }; }

// Little-endian by shifting, whatever the host's byte order: 0x01020304 gives the bytes 04 03 02
// 01.
juce::MemoryBlock le32 (juce::uint32 v)
{
    const char b[] { (char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24) };
    return { b, 4 };
}

// The low 16 bits of v, low byte first; any higher bits are dropped.
juce::MemoryBlock le16 (int v)
{
    const char b[] { (char) v, (char) (v >> 8) };
    return { b, 2 };
}

// A RIFF chunk made of a four-byte id, a 32-bit size and the body. The size is the body's own
// unless `claimed` gives another, which is how the cases announce more bytes than actually follow.
juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body, std::optional<juce::uint32> claimed = {})
{
    auto c = bytes ({ text (id), le32 (claimed.value_or ((juce::uint32) body.getSize())), body });
    // An odd-sized body gets one zero pad byte so the next chunk starts on an even offset; the
    // size field still counts only the body (or the claim).
    if (body.getSize() % 2 != 0)
        c.append ("", 1);
    return c;
}

// A 16-byte format chunk. `tag` picks the sample coding: 1 by default, and 3 where the cases below
// write float samples.
juce::MemoryBlock fmt (int channels, int bits, int tag = 1, int rate = 44100)
{
    // Bytes per frame, with the bit depth rounded up to whole bytes: 1 channel of 7 bits gives 1,
    // and 2 channels of 32 bits give 8, which at 48000 Hz is a byte rate of 384000.
    const auto align = channels * ((bits + 7) / 8);
    return chunk ("fmt ", bytes ({ le16 (tag), le16 (channels), le32 ((juce::uint32) rate),
                                   le32 ((juce::uint32) (rate * align)), le16 (align), le16 (bits) }));
}

// Wraps the chunks into a RIFF/WAVE file in the order given. No fmt or data chunk is added, so a
// case can leave either one out.
juce::MemoryBlock wav (std::initializer_list<juce::MemoryBlock> chunks)
{
    auto body = bytes ({ text ("WAVE") });
    for (const auto& c : chunks)
        body.append (c.getData(), c.getSize());
    // The RIFF size covers "WAVE" and every chunk, padding included, but not the 8-byte RIFF
    // header itself.
    return bytes ({ text ("RIFF"), le32 ((juce::uint32) body.getSize()), body });
}

/** Mono 16-bit samples of a 441 Hz tone at about -12 dBFS. */
juce::MemoryBlock tone16 (int frames)
{
    juce::MemoryBlock b ((size_t) frames * 2);
    auto* p = static_cast<juce::int16*> (b.getData());
    // An amplitude of 8000 out of a full scale of 32768 is 20 log10 (8000 / 32768), about -12.25
    // dBFS. The phase counts from frame 0, so equal frame counts give equal bytes.
    for (int i = 0; i < frames; ++i)
        p[i] = (juce::int16) std::lround (8000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
    return b;
}

juce::MemoryBlock floats (int frames, const std::function<float (int)>& sample)
{
    // Four bytes per value; callers pass twice the frame count and get interleaved stereo.
    juce::MemoryBlock b ((size_t) frames * 4);
    auto* p = static_cast<float*> (b.getData());
    for (int i = 0; i < frames; ++i)
        p[i] = sample (i);
    return b;
}

juce::MemoryBlock stateBlob (const juce::String& xml)
{
    // A state blob: a fixed 32-bit tag, the XML's length in UTF-8 bytes, the XML itself, then one
    // zero byte.
    return bytes ({ le32 (0x21324356), le32 ((juce::uint32) xml.getNumBytesAsUTF8()), text (xml), juce::MemoryBlock (1, true) });
}

juce::String nested (const juce::String& root, int levels)
{
    // Nests `levels` <a> elements inside the root: nested ("PARAMS", 2) is
    // <PARAMS><a><a></a></a></PARAMS>. The depth grows with levels while the size grows only
    // linearly.
    return "<" + root + ">" + juce::String::repeatedString ("<a>", levels) + juce::String::repeatedString ("</a>", levels) + "</" + root + ">";
}

std::string manyAttributes (int n)
{
    // Builds n attributes a0="1" a1="1" and so on, each followed by a space, so another attribute
    // can be appended directly, as the link-store case does with val.
    std::string s;
    for (int i = 0; i < n; ++i)
        s.append ("a").append (std::to_string (i)).append ("=\"1\" ");
    return s;
}

// An entity defined through itself, so expanding it never ends; the renderer and the state restore
// must refuse the declaration.
const juce::String entityState = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"x&a;\">]><PARAMS><PARAM id=\"inputGain\" value=\"&a;\"/></PARAMS>";
// Values that parse to NaN or infinity, or that overflow a double (1e999).
const juce::String nonFiniteState = "<PARAMS><PARAM id=\"inputGain\" value=\"nan\"/><PARAM id=\"limitGain\" value=\"inf\"/>"
                                    "<PARAM id=\"clipThreshold\" value=\"1e999\"/></PARAMS>";

// Fails the test when the file cannot be replaced with exactly these bytes.
void write (const juce::File& f, const juce::MemoryBlock& b) { ASSERT_TRUE (f.replaceWithData (b.getData(), b.getSize())); }

/** A FLAC file of the tone, written by the framework. */
juce::MemoryBlock flacTone (int frames)
{
    juce::MemoryOutputStream* stream = nullptr;
    juce::MemoryBlock out;
    {
        auto s = std::make_unique<juce::MemoryOutputStream> (out, false);
        stream = s.get();
        juce::FlacAudioFormat flac;
        // The writer takes ownership of the released stream. The surrounding braces destroy it,
        // and the stream with it, before `out` is returned, so the block then holds the finished
        // file.
        std::unique_ptr<juce::AudioFormatWriter> w (flac.createWriterFor (s.release(), 44100, 1, 16, {}, 0));
        juce::AudioBuffer<float> b (1, frames);
        for (int i = 0; i < frames; ++i)
            b.setSample (0, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
        w->writeFromAudioSampleBuffer (b, 0, frames);
    }
    juce::ignoreUnused (stream);
    return out;
}

/** Sets the total-samples field of a FLAC file's STREAMINFO (36 bits). */
juce::MemoryBlock withFlacTotal (juce::MemoryBlock flac, juce::uint64 total)
{
    // Skips the 4-byte marker and the 4-byte header of the first metadata block, which is
    // STREAMINFO, then 13 bytes into it. After 10 bytes of block and frame sizes and 28 bits of
    // rate, channels and depth, the 36-bit sample count begins in the low half of byte 13.
    auto* p = static_cast<unsigned char*> (flac.getData()) + 4 + 4 + 13;
    // The top 4 of the 36 bits go into the low nibble; the high nibble belongs to the depth field
    // and is kept.
    p[0] = (unsigned char) ((p[0] & 0xF0) | ((total >> 32) & 0x0F));
    // Then the remaining 32 bits, high byte first: for 2^36 - 1 the nibble becomes F and the four
    // bytes each become FF.
    for (int i = 1; i < 5; ++i)
        p[i] = (unsigned char) (total >> (8 * (4 - i)));
    return flac;
}

// ---------------------------------------------------------------- running the renderer under limits

/** The renderer under a memory limit (where the address space may be
    limited), a CPU-time limit and a limit on the size of any file it writes,
    so that a runaway shows as a failure of the case, not as a stuck machine. */
renderrunner::Run renderWithin (const juce::StringArray& args)
{
    // The CPU-time allowance is multiplied by mg::test::slowdown, so a slower build gets a
    // proportionally longer limit.
    const auto cpuSeconds = std::to_string (120 * mg::test::slowdown);
    // The shell sets the limits on itself, then exec replaces it with the renderer, which inherits
    // them. "limited" becomes $0, and the binary with its arguments become "$@".
    juce::StringArray limited
    {
        "/bin/sh", "-c",
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            // The sanitizers reserve terabytes of address space for their shadow memory.
            "ulimit -t " + cpuSeconds + " && ulimit -f 262144 && exec \"$@\"",
#else
            "ulimit -v 4194304 && ulimit -t " + cpuSeconds + " && ulimit -f 262144 && exec \"$@\"",
#endif
            "limited", QUELLOR_RENDER_BINARY
    };
    limited.addArray (args);
    // 300000 is the wait passed to mg::test::run. Because exec left no shell in between, the exit
    // code and output are the renderer's own.
    return renderrunner::runOf (mg::test::run (limited, 300000)); // only a ceiling for a hang
}

juce::int64 framesIn (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (f));
    // Returns -1 when no registered format reads the file, so a missing or unreadable output never
    // matches a frame count.
    return r != nullptr ? r->lengthInSamples : -1;
}

struct Dir
{
    juce::TemporaryFile temp;
    // temp is declared before dir, so it exists when dir is initialised from it; its unique name
    // becomes a folder rather than a file.
    juce::File dir = temp.getFile();
    Dir() { dir.createDirectory(); }
    // Removes the folder and everything in it; temp's own destructor runs after this body.
    ~Dir() { dir.deleteRecursively(); }
    // A path inside the folder; the file need not exist yet.
    juce::File operator[] (const char* name) const { return dir.getChildFile (name); }
};

struct RenderCase
{
    // `row` only groups cases in the trace. `message` must appear in the output, and `check`, when
    // set, runs after the exit code and message are tested.
    int row;
    const char* what;
    std::function<juce::StringArray (const Dir&)> setUp; // writes the files, returns the arguments
    int exitCode;
    const char* message; // in the output
    std::function<void (const Dir&, const renderrunner::Run&)> check = nullptr;
};
} // namespace

TEST (HostileInput, RendererGivesItsMessageAndExitCodeWithinLimits)
{
    // Writes the input as in.wav and returns the renderer's two positional arguments, input then
    // output.
    const auto plain = [] (const Dir& d, const juce::MemoryBlock& in) {
        write (d["in.wav"], in);
        return juce::StringArray { d["in.wav"].getFullPathName(), d["out.wav"].getFullPathName() };
    };
    // For refusals: no out.wav may exist, half-written or whole.
    const auto noOutput = [] (const Dir& d, const renderrunner::Run&) { EXPECT_FALSE (d["out.wav"].exists()); };

    const RenderCase cases[] = {
        { 2, "--listen-from far past any file",
          [&] (const Dir& d) { auto a = plain (d, wav ({ fmt (1, 16), chunk ("data", tone16 (44100)) }));
                               // A start time far beyond any file's length, together with
                               // --assist, must end in a refusal rather than a huge seek or wait.
                               a.addArray ({ "--assist", "--listen-from", "1e300" }); return a; },
          1, "is past the end", noOutput },
        { 3, "smpl chunk claiming 0x7fffffff bytes",
          [&] (const Dir& d) { return plain (d, wav ({ fmt (1, 16), chunk ("smpl", juce::MemoryBlock (36, true), 0x7fffffffu),
                                                       chunk ("data", tone16 (4410)) })); },
          1, "its 'smpl' chunk claims 2147483647 bytes, more than the file holds", noOutput },
        { 3, "cue chunk claiming 0x7fffffff bytes before the data",
          [&] (const Dir& d) { return plain (d, wav ({ fmt (1, 16), chunk ("cue ", juce::MemoryBlock (4, true), 0x7fffffffu),
                                                       chunk ("data", tone16 (4410)) })); },
          1, "its 'cue' chunk claims 2147483647 bytes", noOutput },
        { 4, "preset with a self-referencing entity",
          [&] (const Dir& d) { auto a = plain (d, wav ({ fmt (1, 16), chunk ("data", tone16 (4410)) }));
                               write (d["p.state"], stateBlob (entityState));
                               a.addArray ({ "--preset", d["p.state"].getFullPathName() }); return a; },
          1, "is not a Quellor preset (it holds a document type or entity declaration", noOutput },
        { 4, "preset nested 40 000 levels deep",
          [&] (const Dir& d) { auto a = plain (d, wav ({ fmt (1, 16), chunk ("data", tone16 (4410)) }));
                               // 40000 levels of nesting; the expected message refuses the preset
                               // by its size.
                               write (d["p.state"], stateBlob (nested ("PARAMS", 40000)));
                               a.addArray ({ "--preset", d["p.state"].getFullPathName() }); return a; },
          1, "is not a Quellor preset (it is larger than", noOutput },
        { 6, "WAV written to a pipe (data size 0xFFFFFFFF)",
          [&] (const Dir& d) { return plain (d, wav ({ fmt (1, 16), chunk ("data", tone16 (4410), 0xffffffffu) })); },
          0, "Integrated loudness",
          [] (const Dir& d, const renderrunner::Run&) { EXPECT_EQ (framesIn (d["out.wav"]), 4410); } },
        { 6, "FLAC whose STREAMINFO claims 2^36 samples",
          [&] (const Dir& d) { write (d["in.flac"], withFlacTotal (flacTone (4410), (1ull << 36) - 1));
                               return juce::StringArray { d["in.flac"].getFullPathName(), d["out.wav"].getFullPathName() }; },
          1, "ends early or is damaged: read 0.10 s of the", noOutput },
        { 7, "output reaching the input through a symlinked folder",
          [&] (const Dir& d) { d["real"].createDirectory();
                               write (d["real"].getChildFile ("in.wav"), wav ({ fmt (1, 16), chunk ("data", tone16 (4410)) }));
                               // link points at real, so link/in.wav and real/in.wav are one file
                               // under two spellings. The check confirms the input still holds its
                               // 4410 frames.
                               d["real"].createSymbolicLink (d["link"], true);
                               return juce::StringArray { d["real"].getChildFile ("in.wav").getFullPathName(),
                                                          d["link"].getChildFile ("in.wav").getFullPathName() }; },
          1, "would overwrite the input '",
          [] (const Dir& d, const renderrunner::Run&) { EXPECT_EQ (framesIn (d["real"].getChildFile ("in.wav")), 4410); } },
        { 8, "preset holding nan, inf and 1e999",
          [&] (const Dir& d) { auto a = plain (d, wav ({ fmt (1, 16), chunk ("data", tone16 (44100)) }));
                               write (d["p.state"], stateBlob (nonFiniteState));
                               a.addArray ({ "--preset", d["p.state"].getFullPathName(), "--json" }); return a; },
          0, "\"loudnessIntegrated\"",
          [] (const Dir&, const renderrunner::Run& r) { const auto lufs = (double) juce::JSON::parse (r.output.fromFirstOccurrenceOf ("{", true, false))
                                                                           .getProperty ("loudnessIntegrated", -100.0);
                                          EXPECT_GT (lufs, -40.0) << "the output must not be silence"; } },
        { 10, "WAV cut short",
          [&] (const Dir& d) { return plain (d, wav ({ fmt (1, 16), chunk ("data", tone16 (4410), 44100 * 2) })); },
          1, "ends early or is damaged: its header announces 44100 frames, the file holds 4410", noOutput },
        { 10, "AIFF cut short",
          [&] (const Dir& d) {
              // 4410 big-endian 16-bit frames, each with 0x10 in its high byte.
              juce::MemoryBlock be (4410 * 2);
              for (int i = 0; i < 4410; ++i) static_cast<char*> (be.getData())[2 * i] = 0x10;
              const char rate80[] { 0x40, 0x0E, (char) 0xAC, 0x44, 0, 0, 0, 0, 0, 0 };
              juce::MemoryBlock comm;
              // An 18-byte COMM body: channel count, frame count, bit depth, then the 10-byte
              // extended-precision rate.
              comm.append ("COMM\0\0\0\x12\0\x01", 10);
              comm.append ("\0\0\xac\x44\0\x10", 6);  // 44100 frames, 16 bits
              comm.append (rate80, 10);
              juce::MemoryBlock ssnd;
              ssnd.append ("SSND", 4);
              const char size[] { 0, 0x01, 0x58, (char) 0x90 };  // 8 + 88200: the announced audio, more than the file holds
              ssnd.append (size, 4);
              // The 8 zero bytes are SSND's offset and block-size fields, which come before the
              // audio.
              ssnd.append (juce::MemoryBlock (8, true).getData(), 8);
              ssnd.append (be.getData(), be.getSize());
              auto body = bytes ({ text ("AIFF"), comm, ssnd });
              // FORM's size in big-endian order; the top byte is written as 0, which is enough for
              // this small body.
              const char form[] { 0, (char) (body.getSize() >> 16), (char) (body.getSize() >> 8), (char) body.getSize() };
              write (d["in.aiff"], bytes ({ text ("FORM"), juce::MemoryBlock (form, 4), body }));
              return juce::StringArray { d["in.aiff"].getFullPathName(), d["out.wav"].getFullPathName() }; },
          1, "ends early or is damaged: its header announces 44100 frames, the file holds 4410", noOutput },
        { 10, "FLAC cut in the middle",
          [&] (const Dir& d) { auto f = flacTone (44100);
                               write (d["in.flac"], juce::MemoryBlock (f.getData(), f.getSize() / 2));
                               return juce::StringArray { d["in.flac"].getFullPathName(), d["out.wav"].getFullPathName() }; },
          1, "ends early or is damaged: read", noOutput },
        { 10, "header with no data",
          [&] (const Dir& d) { return plain (d, wav ({ fmt (1, 16) })); },
          1, "holds no audio", noOutput },
        { 10, "7-bit WAV",
          [&] (const Dir& d) { return plain (d, wav ({ fmt (1, 7), chunk ("data", juce::MemoryBlock (4410, true)) })); },
          1, "has 7-bit samples of an unsupported kind", noOutput },
        // A-law (6) and mu-law (7) are refused in a plain WAV; inside
        // WAVE_FORMAT_EXTENSIBLE they hide in the sub-format's first bytes.
        { 10, "8-bit A-law WAV",
          [&] (const Dir& d) { return plain (d, wav ({ fmt (1, 8, 6), chunk ("data", juce::MemoryBlock (4410, true)) })); },
          1, "has 8-bit samples of an unsupported kind", noOutput },
        { 10, "8-bit A-law and mu-law inside WAVE_FORMAT_EXTENSIBLE",
          [&] (const Dir& d) {
              for (const auto* name : { "alaw.wav", "ulaw.wav" })
              {
                  // Both files are written, with the law code 6 or 7 in the first two bytes of the
                  // sub-format.
                  const auto sub = juce::String (name) == "alaw.wav" ? 6 : 7;
                  // Tag 0xfffe, 1 channel, 44100 Hz, byte rate 44100, alignment 1 and 8 bits, then
                  // 22 extension bytes: 8 valid bits, channel mask 4 and the 16-byte sub-format,
                  // whose remaining 14 bytes follow.
                  auto f = chunk ("fmt ", bytes ({ le16 (0xfffe), le16 (1), le32 (44100), le32 (44100), le16 (1), le16 (8),
                                                   le16 (22), le16 (8), le32 (4), le16 (sub), juce::MemoryBlock ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14) }));
                  write (d[name], wav ({ f, chunk ("data", juce::MemoryBlock (4410, true)) }));
              }
              return juce::StringArray { d["ulaw.wav"].getFullPathName(), d["out.wav"].getFullPathName() }; },
          1, "has 8-bit samples of an unsupported kind", noOutput },
        { 11, "float WAV with NaN and infinite samples",
          [&] (const Dir& d) { return plain (d, wav ({ fmt (1, 32, 3), chunk ("data", floats (44100, [] (int i) {
                                   // Every seventh sample is NaN, 6300 of the 44100 (i = 0, 7,
                                   // ..., 44093). Sample 1000, not a multiple of 7, is infinite,
                                   // making 6301 in all, the count in the expected warning.
                                   if (i % 7 == 0) return std::numeric_limits<float>::quiet_NaN();
                                   if (i == 1000) return std::numeric_limits<float>::infinity();
                                   return 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0); })) })); },
          0, "warning: 'in.wav' holds 6301 samples that are not numbers (NaN or infinite); they were rendered as silence",
          [] (const Dir& d, const renderrunner::Run&) {
              juce::AudioFormatManager formats;
              formats.registerBasicFormats();
              std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (d["out.wav"]));
              ASSERT_NE (r, nullptr);
              // Reads all of out.wav. The RMS over its second half stays above 0.05 only if the
              // tone goes on between the silenced samples.
              juce::AudioBuffer<float> b (1, (int) r->lengthInSamples);
              r->read (&b, 0, b.getNumSamples(), 0, true, false);
              // Sample by sample: the tone goes on around each replaced sample.
              EXPECT_GT (b.getRMSLevel (0, 22050, 22050), 0.05f); } },
        { 12, "--preset /dev/zero",
          [&] (const Dir& d) { auto a = plain (d, wav ({ fmt (1, 16), chunk ("data", tone16 (4410)) }));
                               a.addArray ({ "--preset", "/dev/zero" }); return a; },
          1, "cannot read preset '/dev/zero': it is larger than", noOutput },
        { 12, "65 535-channel header",
          [&] (const Dir& d) {
              // Tag 1, 65535 channels, a byte rate of 0 and 0xfffe as the alignment.
              auto f = chunk ("fmt ", bytes ({ le16 (1), le16 (65535), le32 (44100), le32 (0), le16 (0xfffe), le16 (16) }));
              return plain (d, wav ({ f, chunk ("data", tone16 (4410)) })); },
          1, "has 65535 channels; only mono and stereo are supported", noOutput },
    };

    // Each case gets a fresh folder, deleted when d leaves scope at the end of its iteration.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("row " + std::to_string (c.row) + ": " + c.what);
        Dir d;
        const auto args = c.setUp (d);
        const auto run = renderWithin (args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        if (c.check != nullptr)
            c.check (d, run);
        // Nothing half-written is left behind.
        for (const auto& f : d.dir.findChildFiles (juce::File::findFiles, true))
            EXPECT_FALSE (f.getFileName().startsWith (".quellor-")) << f.getFullPathName();
    }
}

namespace
{
// ---------------------------------------------------------------- a master is never lost, mixed or misstated

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using correctedalbum::writeBright;

/** What makes the album miss its first landing (see CorrectedAlbum.h). */
const Args correctedAlbum = [] {
    // --assist first, then the options from correctedalbum, in that order.
    Args a { "--assist" };
    a.insert (a.end(), correctedalbum::options.begin(), correctedalbum::options.end());
    return a;
}();

/** A float WAV whose every sample is `value`. */
juce::MemoryBlock constantFloatWav (float value, int frames)
{
    // Stereo 32-bit float at 48 kHz: frames * 2 interleaved samples, all equal to value.
    return wav ({ fmt (2, 32, 3, 48000), chunk ("data", floats (frames * 2, [value] (int) { return value; })) });
}

/** The 1 kHz sine at +18 dBFS RMS. */
juce::MemoryBlock hotWav (int frames)
{
    // A peak of 11.2 is 11.2 / sqrt 2, about 7.92 RMS, and 20 log10 7.92 is about +18 dB. i / 2
    // gives both interleaved channels of a frame the same sample.
    return wav ({ fmt (2, 32, 3, 48000), chunk ("data", floats (frames * 2, [] (int i) { return 11.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (i / 2) / 48000.0); })) });
}

struct Folder
{
    // Dir creates the folder in its constructor, so root, declared after it, names an existing
    // path.
    Dir d;
    fs::path root { d.dir.getFullPathName().toStdString() };
    fs::path operator/ (const std::string& name) const { return root / name; }
};

void writeBytes (const fs::path& file, const juce::MemoryBlock& b)
{
    // Creates any missing parent folders, so a setUp can write into in/ or out/ directly.
    fs::create_directories (file.parent_path());
    std::ofstream out (file, std::ios::binary);
    out.write (static_cast<const char*> (b.getData()), (std::streamsize) b.getSize());
}

/** What the test does while the renderer runs. */
using During = std::function<void (mg::test::RunningProcess&)>;

/** Waits for the renderer's line saying a step began, holds the process
    still, does `what` to it, then lets it go on. */
During when (const std::string& line, std::function<void (pid_t)> what)
{
    // The step's line must appear on standard error within the wait, or the case fails here
    // without acting.
    return [line, what] (mg::test::RunningProcess& p) {
        ASSERT_TRUE (p.readUntil ([&] { return p.err().find (line) != std::string::npos; }, 120000))
            << "never said '" << line << "':\n"
            << p.err();
        // Stopping the process first makes the action land while the named step is in progress,
        // not after it has run on.
        ASSERT_EQ (::kill (p.pid(), SIGSTOP), 0);
        what (p.pid());
        ::kill (p.pid(), SIGCONT);
    };
}

std::function<void (pid_t)> signalWith (int signal)
{
    // A signal other than SIGKILL sent to a stopped process takes effect once `when` continues it.
    return [signal] (pid_t pid) { ::kill (pid, signal); };
}

/** A file-size limit set on the running renderer: its next writes fail as on a full disk. */
void fileSizeLimit (pid_t pid)
{
    // Soft and hard limits are both set to 4096 bytes, so the renderer cannot raise its limit
    // back.
    const rlimit limit { 4096, 4096 };
    EXPECT_EQ (::prlimit (pid, RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror (errno);
}

struct IntegrityCase
{
    int row;
    const char* what;
    std::function<Args (const Folder&)> setUp; // writes the files, returns the arguments
    int exitCode;
    const char* message; // on standard error
    During during = nullptr;
    /** Checks what a successful run added; a failed run must leave the folder exactly as it was. */
    std::function<void (const Folder&, const renderrunner::Run&)> check = nullptr;
    // Set where the refusal must come before any audio is read; the loop then compares the bytes
    // the process read.
    bool readsNoAudio = false; // refused from the headers alone
};

renderrunner::Run renderWhile (const Args& args, const During& during, juce::int64* bytesRead)
{
    // The renderer, or a command that sets a limit or a mount and becomes it.
    Args argv;
    // Commands that start with the shell or unshare name the binary themselves; anything else is
    // only the renderer's arguments.
    if (args.front() != "/bin/sh" && args.front() != "unshare")
        argv.push_back (QUELLOR_RENDER_BINARY);
    argv.insert (argv.end(), args.begin(), args.end());
    mg::test::RunningProcess p (argv);
    if (during != nullptr)
        during (p);
    // rchar in /proc/<pid>/io counts the bytes the process read. It is read only once the process
    // has exited within the wait, so the count covers the whole run. Every exec in the wrappers
    // keeps the pid.
    if (bytesRead != nullptr && p.waitUntilExited (120000))
        *bytesRead = juce::File ("/proc/" + juce::String (p.pid()) + "/io").loadFileAsString().fromFirstOccurrenceOf ("rchar:", false, false).trim().getLargeIntValue();
    return renderrunner::runOf (p.finish (120000));
}

// Returns the bytes unchanged. The caller's \xe9 is the Latin-1 é, which is not valid UTF-8, so
// the name reaches the file system as raw bytes.
std::string latin1 (const char* utf8Free) { return utf8Free; }

juce::int64 framesOf (const fs::path& f) { return framesIn (juce::File (f.native())); }
} // namespace

TEST (HostileInput, RendererNeverLosesMixesOrMisstatesAMaster)
{
    // Builds extra..., --album, out, then the tracks, with every path inside the case's folder.
    const auto album = [] (const Folder& f, const Args& extra, const std::vector<std::string>& tracks) {
        Args a = extra;
        a.push_back ("--album");
        a.push_back ((f / "out").native());
        for (const auto& t : tracks)
            a.push_back ((f / t).native());
        return a;
    };
    // Two bright tracks, and an earlier master of the same name that must survive any failure.
    const auto brightAlbum = [&] (const Folder& f, Args extra) {
        writeBright (f / "in/one.wav", 20.0, 1);
        writeBright (f / "in/two.wav", 20.0, 5);
        fs::create_directories (f / "out");
        // A file already sits at one track's output name; every failing case must leave it, as the
        // snapshot comparison checks.
        writeBytes (f / "out/one.wav", text ("an earlier master"));
        Args a = correctedAlbum;
        a.insert (a.end(), extra.begin(), extra.end());
        return album (f, a, { "in/one.wav", "in/two.wav" });
    };
    const auto tone = [] (const Folder& f, const std::string& name) { writeBytes (f / name, wav ({ fmt (1, 16), chunk ("data", tone16 (44100)) })); };
    // Ten seconds of two noise channels at 48 kHz, written with 24 bits.
    const auto tenSeconds = [] (const Folder& f, const std::string& name) {
        renderrunner::writeAudio (juce::File ((f / name).native()), { testsignals::noise (-6.0, 48000.0, 10.0), testsignals::noise (-6.0, 48000.0, 10.0, 2) }, 48000.0, 24);
    };
    // Returns a check that the named output opens, has the given bit depth and holds at least one
    // sample.
    const auto rendered = [] (const char* name, int bits) {
        return [name, bits] (const Folder& f, const renderrunner::Run&) {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (juce::File ((f / name).native())));
            ASSERT_NE (r, nullptr) << name;
            EXPECT_EQ ((int) r->bitsPerSample, bits) << name;
            EXPECT_GT (r->lengthInSamples, 0) << name;
        };
    };
    const std::string cafe = latin1 ("Caf\xe9 Noir.wav");
    // 250 'n's plus "x.wav" is 255 bytes, which must succeed; "xx.wav" makes 256, which must be
    // refused.
    const std::string longest (250, 'n'); // + "x.wav": the longest name most file systems take

    // An exit code of 128 plus a signal number is the convention for a process ended by that
    // signal. Every row with a non-zero code also gets the snapshot check in the loop below.
    const IntegrityCase cases[] = {
        // 1: every pass of an album, the correction included, is all or nothing.
        { 1, "album whose first landing misses: corrected, every track in place",
          [&] (const Folder& f) { return brightAlbum (f, { "--json" }); }, 0, "correcting: rendering the tracks again", nullptr,
          [] (const Folder& f, const renderrunner::Run& r) {
              EXPECT_TRUE ((bool) r.json["assist"]["corrected"]) << r.stdOut;
              EXPECT_EQ (r.json["tracks"].size(), 2);
              // 20 s at 48 kHz is 960000 frames per track.
              for (const auto* name : { "out/one.wav", "out/two.wav" })
                  EXPECT_EQ (framesOf (f / name), 20 * 48000) << name;
              // No .quellor- temporary with audio remains after the corrected album.
              EXPECT_FALSE (mg::test::temporaryWritten (f.root)); } },
        { 1, "album interrupted in its correction pass", [&] (const Folder& f) { return brightAlbum (f, {}); },
          128 + SIGTERM, "cancelled; nothing was written to", when ("correcting:", signalWith (SIGTERM)) },
        { 1, "album whose correction pass hits a full disk", [&] (const Folder& f) { return brightAlbum (f, {}); },
          1, "the album stopped there; nothing was written to", when ("correcting:", fileSizeLimit) },
        { 1, "album whose first pass hits a full disk", [&] (const Folder& f) { return brightAlbum (f, {}); },
          1, "the album stopped there; nothing was written to", when ("rendering the tracks", fileSizeLimit) },
        { 4, "album interrupted by a closed terminal (SIGHUP) in its first pass", [&] (const Folder& f) { return brightAlbum (f, {}); },
          128 + SIGHUP, "cancelled", when ("rendering the tracks", signalWith (SIGHUP)) },
        { 1, "one file's correction pass interrupted",
          [&] (const Folder& f) { writeBright (f / "in.wav", 20.0, 1);
                                  writeBytes (f / "out.wav", text ("an earlier master"));
                                  Args a = correctedAlbum;
                                  a.insert (a.end(), { (f / "in.wav").native(), (f / "out.wav").native() });
                                  return a; },
          128 + SIGINT, "cancelled", when ("correcting:", signalWith (SIGINT)) },

        // 2: real files, not spellings.
        { 2, "a symlinked track that is another track's output",
          [&] (const Folder& f) { tone (f, "out/b.wav"); tone (f, "src/b.wav");
                                  fs::create_directories (f / "links");
                                  // links/a.wav resolves to out/b.wav, the output the album gives
                                  // src/b.wav, so rendering the album would overwrite one of its
                                  // own inputs.
                                  fs::create_symlink ("../out/b.wav", f / "links/a.wav");
                                  return album (f, { "--assist" }, { "links/a.wav", "src/b.wav" }); },
          1, "would overwrite the input" },
        { 2, "an output that is a hard link to the input",
          [&] (const Folder& f) { tone (f, "in.wav"); fs::create_hard_link (f / "in.wav", f / "same.wav");
                                  return Args { (f / "in.wav").native(), (f / "same.wav").native() }; },
          1, "would overwrite the input" },

        // 3: the default depth of every format can be written.
        { 3, "AIFF with no --bits: 24-bit",
          [&] (const Folder& f) { tone (f, "in.wav"); return Args { (f / "in.wav").native(), (f / "out.aiff").native() }; },
          0, "", nullptr, rendered ("out.aiff", 24) },
        { 3, "an album of AIFF and WAV tracks with no --bits",
          [&] (const Folder& f) { tenSeconds (f, "a.aiff"); tenSeconds (f, "b.wav");
                                  return album (f, { "--assist" }, { "a.aiff", "b.wav" }); },
          0, "", nullptr, [&] (const Folder& f, const renderrunner::Run& r) { rendered ("out/a.aiff", 24) (f, r); rendered ("out/b.wav", 32) (f, r); } },

        // 5: what can be seen before reading is refused before reading.
        { 5, "--bits 32 with a FLAC track",
          [&] (const Folder& f) { tenSeconds (f, "a.wav"); tenSeconds (f, "b.flac");
                                  return album (f, { "--assist", "--bits", "32" }, { "a.wav", "b.flac" }); },
          1, "FLAC holds 16 or 24 bits", nullptr, nullptr, true },
        { 5, "a folder where a track's output goes",
          [&] (const Folder& f) { tenSeconds (f, "a.wav"); tenSeconds (f, "b.wav"); fs::create_directories (f / "out/b.wav");
                                  return album (f, { "--assist" }, { "a.wav", "b.wav" }); },
          1, "is a folder", nullptr, nullptr, true },
        { 5, "a read-only OUTDIR",
          [&] (const Folder& f) { tenSeconds (f, "a.wav"); tenSeconds (f, "b.wav"); fs::create_directories (f / "out");
                                  const auto rest = album (f, { "--assist" }, { "a.wav", "b.wav" });
                                  // An unprivileged user gets an OUTDIR without write permission.
                                  if (::geteuid() != 0)
                                  {
                                      fs::permissions (f / "out", fs::perms::owner_read | fs::perms::owner_exec);
                                      return rest;
                                  }
                                  // Root writes through permissions: a read-only mount of the folder instead.
                                  if (! mg::test::run (juce::StringArray { "unshare", "-m", "true" }).succeeded())
                                      return Args {};
                                  // The folder is bound onto itself, then that bind is remounted
                                  // read-only. unshare -m keeps the mount in a new namespace, and
                                  // an empty argument list returned above reaches the loop as a
                                  // row not tried.
                                  const auto out = (f / "out").native();
                                  Args a { "unshare", "-m", "/bin/sh", "-c",
                                           "mount --bind '" + out + "' '" + out + "' && mount -o remount,ro,bind '" + out + "' && exec \"$@\"",
                                           "readonly", QUELLOR_RENDER_BINARY };
                                  a.insert (a.end(), rest.begin(), rest.end());
                                  return a; },
          1, "cannot write into '", nullptr, nullptr, true },
        { 9, "--json when the command line is not understood",
          [&] (const Folder& f) { tone (f, "in.wav"); return Args { (f / "in.wav").native(), (f / "out.wav").native(), "--json", "--bits", "20" }; },
          2, "--bits must be 16, 24 or 32, not '20'" },
        { 5, "outputs larger than the file-size limit",
          [&] (const Folder& f) { tenSeconds (f, "a.wav"); tenSeconds (f, "b.wav");
                                  // A 2048 file-size ulimit makes the two ten-second outputs too
                                  // large, and the refusal must come before their audio is read.
                                  Args a { "/bin/sh", "-c", "ulimit -f 2048 && exec \"$@\"", "limited", QUELLOR_RENDER_BINARY };
                                  const auto rest = album (f, { "--assist" }, { "a.wav", "b.wav" });
                                  a.insert (a.end(), rest.begin(), rest.end());
                                  return a; },
          1, "more than this process may write to one file", nullptr, nullptr, true },

        // 6: input the chain cannot process is refused, not rendered as silence.
        { 6, "float samples of 3.4e38",
          [&] (const Folder& f) { writeBytes (f / "in.wav", constantFloatWav (3.4e38f, 4800));
                                  // 3.4e38 is close to the largest float.
                                  return Args { (f / "in.wav").native(), (f / "out.wav").native() }; },
          1, "beyond the +600 dBFS (1e30) the chain can process" },

        // 7: advice that is true.
        { 7, "+18 dBFS programme onto streaming",
          [&] (const Folder& f) { writeBytes (f / "in.wav", hotWav (6 * 48000));
                                  return Args { (f / "in.wav").native(), (f / "out.wav").native(), "--assist", "--target", "streaming", "--json" }; },
          0, "", nullptr,
          [] (const Folder&, const renderrunner::Run& r) {
              EXPECT_TRUE (r.json["assist"]["outOfReach"].toString().contains ("with the OUTPUT trim at its lowest (-12 dB); turn the file down by about")) << r.stdOut;
              EXPECT_FALSE (r.json["assist"]["outOfReach"].toString().contains ("intensity")) << "a stronger intensity changes nothing here"; } },
        { 7, "DC only onto streaming",
          [&] (const Folder& f) { writeBytes (f / "in.wav", constantFloatWav (0.5f, 6 * 48000));
                                  return Args { (f / "in.wav").native(), (f / "out.wav").native(), "--assist", "--target", "streaming" }; },
          0, "", nullptr,
          [] (const Folder&, const renderrunner::Run& r) { EXPECT_TRUE (r.stdOut.contains ("Correction pass     not run: the target is out of reach: 100 % of the programme's power is a constant offset (DC)")) << r.stdOut; } },

        // 8: names and options.
        { 8, "an output named in Latin-1",
          [&] (const Folder& f) { tone (f, "in.wav"); return Args { (f / "in.wav").native(), (f / cafe).native() }; },
          0, "", nullptr, [&] (const Folder& f, const renderrunner::Run& r) {
              // Opens the output under the exact Latin-1 bytes; "RIFF" at its start shows the
              // master sits under that name.
              std::ifstream written (f / cafe, std::ios::binary);
              char head[4] {};
              written.read (head, 4);
              EXPECT_EQ (std::string (head, 4), "RIFF") << "the master under the very bytes of its name";
              // On standard output the byte is shown escaped as \xE9.
              EXPECT_TRUE (r.stdOut.contains ("Caf\\xE9 Noir.wav")) << r.stdOut; } },
        { 8, "an album track named in Latin-1",
          [&] (const Folder& f) { tone (f, cafe); tone (f, "b.wav"); return album (f, { "--assist" }, { cafe, "b.wav" }); },
          0, "", nullptr, [&] (const Folder& f, const renderrunner::Run&) { EXPECT_TRUE (fs::is_regular_file (f / "out" / cafe)); } },
        { 8, "an output name of 255 bytes",
          [&] (const Folder& f) { tone (f, "in.wav"); return Args { (f / "in.wav").native(), (f / (longest + "x.wav")).native() }; },
          0, "", nullptr, [&] (const Folder& f, const renderrunner::Run&) { EXPECT_TRUE (fs::is_regular_file (f / (longest + "x.wav"))); } },
        { 8, "an output name of 256 bytes",
          [&] (const Folder& f) { tone (f, "in.wav"); return Args { (f / "in.wav").native(), (f / (longest + "xx.wav")).native() }; },
          1, "is too long for its folder's file system (256 bytes; at most 255)" },
        { 8, "a preset whose XML begins with a byte-order mark",
          [&] (const Folder& f) { tone (f, "in.wav");
                                  // The UTF-8 byte-order mark before <PARAMS> must not make the
                                  // preset unreadable.
                                  writeBytes (f / "p.state", stateBlob (juce::CharPointer_UTF8 ("\xEF\xBB\xBF<PARAMS><PARAM id=\"limitGain\" value=\"9\"/></PARAMS>")));
                                  return Args { (f / "in.wav").native(), (f / "out.wav").native(), "--preset", (f / "p.state").native() }; },
          0, "", nullptr, rendered ("out.wav", 32) },
        { 8, "a file named -x.wav after --",
          [&] (const Folder& f) { tone (f, "-x.wav"); fs::current_path (f.root); return Args { "--", "-x.wav", "-y.wav" }; },
          0, "", nullptr, rendered ("-y.wav", 32) },
        { 8, "a file named -x.wav without --",
          [&] (const Folder& f) { tone (f, "-x.wav"); fs::current_path (f.root); return Args { "-x.wav", "y.wav" }; },
          2, "unknown option '-x.wav' (see --help; after -- every argument is a file)" },

        // 9: a failure in JSON is JSON.
        { 9, "--json when an album is refused",
          [&] (const Folder& f) { tone (f, "out/b.wav"); tone (f, "src/b.wav");
                                  fs::create_directories (f / "links");
                                  fs::create_symlink ("../out/b.wav", f / "links/a.wav");
                                  return album (f, { "--assist", "--json" }, { "links/a.wav", "src/b.wav" }); },
          1, "would overwrite the input", nullptr, nullptr },
        { 9, "--json when an album is interrupted", [&] (const Folder& f) { return brightAlbum (f, { "--json" }); },
          128 + SIGTERM, "cancelled", when ("correcting:", signalWith (SIGTERM)) },
    };

    // Saved because some setUps change the working directory.
    const auto startedIn = fs::current_path();
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("row " + std::to_string (c.row) + ": " + c.what);
        Folder f;
        // An empty argument list means the case could not be set up here (the read-only mount when
        // run as root).
        const auto args = c.setUp (f);
        if (args.empty())
        {
            // CI runs as root with mount namespaces: there a row not tried is a failure.
            if (mg::test::everyPrerequisiteRequired())
                ADD_FAILURE() << "row " << c.row << " (" << c.what << ") was not tried: it needs a mount namespace when run as root";
            else
                std::printf ("row %d (%s) was not tried: it needs a mount namespace when run as root\n", c.row, c.what);
            continue;
        }
        // Taken after setUp, so it includes the inputs and the earlier master; a failed run must
        // leave the folder matching it byte for byte.
        const auto before = mg::test::snapshotOf (f.root);
        juce::int64 bytesRead = -1;
        // The byte count is asked for only where the case marks a refusal from headers; otherwise
        // it stays -1.
        const auto run = renderWhile (args, c.during, c.readsNoAudio ? &bytesRead : nullptr);
        // Restored before any assertion, so a failing case cannot leave later cases, or f's
        // removal of its folder, working from the wrong directory.
        fs::current_path (startedIn);

        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (juce::CharPointer_UTF8 (c.message))) << run.output;
        if (c.exitCode != 0)
        {
            // Exactly as it was: earlier files of the same names, no temporary, no new folder.
            EXPECT_EQ (mg::test::snapshotOf (f.root), before);
            // With --json the refusal must be a single JSON object whose error message matches and
            // whose kept list is empty.
            if (std::find (args.begin(), args.end(), "--json") != args.end())
            {
                ASSERT_TRUE (run.json.isObject()) << "standard output must be one JSON object: " << run.stdOut;
                EXPECT_TRUE (run.json["error"]["message"].toString().contains (juce::CharPointer_UTF8 (c.message))) << run.stdOut;
                // Exit 2 is a usage error. Otherwise a case that acted on the running process
                // expects "cancelled", and the rest expect "output".
                EXPECT_EQ (run.json["error"]["code"].toString(), c.exitCode == 2 ? "usage" : (c.during != nullptr ? "cancelled" : "output")) << run.stdOut;
                EXPECT_EQ (run.json["kept"].size(), 0) << run.stdOut;
            }
        }
        if (c.check != nullptr)
            c.check (f, run);
        if (c.readsNoAudio)
        {
            // Refused from the headers: far less read than the tracks hold.
            EXPECT_GT (bytesRead, 0);
            // Each ten-second 24-bit stereo track at 48 kHz holds 10 × 48000 × 2 × 3 = 2880000
            // bytes of audio. Reading under 1000000 bytes shows that neither track was read
            // through; the starting value of -1 fails the first expectation if no count was read.
            EXPECT_LT (bytesRead, 1000000) << "bytes read before the refusal, of two tracks of 2.9 MB";
        }
    }
}

TEST (HostileInput, StateRestoreChangesNothing)
{
    // Each blob is paired with its row; the last one is a megabyte of zeros with no state tag at
    // all.
    const std::pair<int, juce::MemoryBlock> blobs[] = {
        { 4, stateBlob (entityState) },
        { 4, stateBlob (nested ("PARAMS", 40000)) },
        { 4, stateBlob ("<PARAMS><PARAM id=\"inputGain\" " + juce::String (manyAttributes (200000)) + "/></PARAMS>") },
        { 8, stateBlob (nonFiniteState) },
        { 12, juce::MemoryBlock (1 << 20, true) },
    };

    mg::QuellorProcessor processor;
    // Values away from the defaults, so a restore that reset them would show.
    testparams::set (processor, "inputGain", 3.0f);
    testparams::set (processor, "limitGain", 6.5f);
    testparams::set (processor, "clipThreshold", -4.0f);
    std::vector<float> before;
    for (auto* p : processor.getParameters())
        before.push_back (p->getValue());

    for (const auto& [row, blob] : blobs)
    {
        SCOPED_TRACE ("row " + std::to_string (row) + ", " + std::to_string (blob.getSize()) + " bytes");
        // A refused restore must leave every parameter as it was, the three set here and all the
        // others.
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (testparams::raw (processor, "inputGain"), 3.0f);
        EXPECT_EQ (testparams::raw (processor, "limitGain"), 6.5f);
        EXPECT_EQ (testparams::raw (processor, "clipThreshold"), -4.0f);
        std::vector<float> after;
        for (auto* p : processor.getParameters())
            after.push_back (p->getValue());
        EXPECT_EQ (after, before);
    }
}

TEST (HostileInput, LinkStoreOverTheLimitsReadsAsAbsentAndIsReplaced)
{
    Dir home;
    // The configuration folder is the temporary home while config lives, so the store's files land
    // there.
    const mg::test::ScopedEnv config ("XDG_CONFIG_HOME", home.dir.getFullPathName().toStdString());

    const std::pair<int, juce::String> files[] = {
        { 1, nested ("PROPERTIES", 200000) },
        { 1, "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"x&a;\">]><PROPERTIES><VALUE name=\"osGlobalLive\" val=\"&a;\"/></PROPERTIES>" },
        { 1, "<PROPERTIES><VALUE name=\"osGlobalLive\" " + juce::String (manyAttributes (50000)) + "val=\"2\"/></PROPERTIES>" },
    };
    for (const auto& [row, content] : files)
    {
        SCOPED_TRACE ("row " + std::to_string (row) + ": " + content.substring (0, 40).toStdString());
        // A fresh store each time, reading the damaged file written just below.
        mg::PreferenceStore store ("com.mossgate.suite");
        ASSERT_TRUE (store.getFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (store.getFile().replaceWithText (content));
        // Damaged or over-limit content reads as absent: synchronise reports failure and the key
        // has no value.
        EXPECT_FALSE (store.synchronise());
        EXPECT_FALSE (store.getInt ("osGlobalLive").has_value());

        // The next write replaces it with a readable file.
        ASSERT_TRUE (store.setInts ({ { "osGlobalLive", 2 } }));
        // A second store reading from disk shows that the replacement is a well-formed file.
        mg::PreferenceStore reader ("com.mossgate.suite");
        EXPECT_TRUE (reader.synchronise());
        EXPECT_EQ (reader.getInt ("osGlobalLive"), 2);
    }

    // Row 12: a lock file that is a dangling symlink is not followed.
    {
        mg::PreferenceStore store ("com.mossgate.suite");
        // The symlink points at a path that does not exist; following it would create planted.
        const auto target = home["planted"];
        store.getLockFile().deleteFile();
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), store.getLockFile().getFullPathName().toRawUTF8()), 0);
        // Taking the lock fails on the symlink, so nothing is written.
        EXPECT_FALSE (store.setInts ({ { "osGlobalLive", 3 } }));
        EXPECT_FALSE (target.exists());
        // The 2 was written by the last case of the loop above and still stands.
        mg::PreferenceStore reader ("com.mossgate.suite");
        reader.synchronise();
        EXPECT_EQ (reader.getInt ("osGlobalLive"), 2); // nothing written without the lock
    }
}

TEST (UntrustedText, JsonThatTheFrameworkWouldMisreadIsRefused)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };
    // Each text is paired with whether checkJson must find no fault in it.
    const Case cases[] = {
        { R"([["limit.gain",-3.5]])", true },
        { R"([["limit.gain",- 3]])", true },
        { R"([["limit.gain",123456789012345678]])", true },
        { R"([["limit.gain",0.1234567890123456789012345]])", true },
        { R"([["limit.gain",1234567890123456789]])", false },        // overflows the framework's sum
        { R"([["limit.gain",-",1111111111111111111111"]])", false }, // the minus takes the quote as a digit
        { R"([["limit.gain",-]])", false },
        { "[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]", false },
    };
    // checkJson returns a value only when it refuses the text, so an empty result means the text
    // was accepted.
    for (const auto& c : cases)
        EXPECT_EQ (! mg::untrusted::checkJson (c.text).has_value(), c.accepted) << c.text;
}
