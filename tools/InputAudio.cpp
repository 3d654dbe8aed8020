/*
 * Opens an input audio file through a raw descriptor, first walking a WAV's or AIFF's chunks with
 * ChunkWalk to learn its format and how many audio bytes are really present, then handing the same
 * descriptor to libsndfile and clipping its frame count to those bytes. InputAudio then serves
 * JUCE's reader interface: it decodes to float, tracks the decoder's position to avoid needless
 * seeks, silences non-finite samples, and fails a read that comes up short or holds a sample past
 * largestSample. openTrack adds the renderer's own checks, and readFailure and walkFailure turn a
 * failed read into a message naming the file.
 */
#include "tools/InputAudio.h"
#include "dsp/Units.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mg::render
{
namespace
{
    // The data chunk size a WAV written to a pipe carries because its length was unknown when the
    // header went out; data() takes it to mean the audio runs to the end of the file.
    constexpr juce::uint32 pipeDataSize = 0xFFFFFFFFu;

    /** Reads exactly n bytes at an offset; false at the end of the file or on an error. */
    bool readAt (int fd, juce::int64 offset, void* dest, size_t n)
    {
        auto* p = static_cast<char*> (dest);
        // pread may return fewer bytes than asked, so the loop advances pointer, count and offset
        // until all n have arrived. EINTR retries; 0 (end of file) or another error gives false
        // and may leave dest partly filled. pread leaves the descriptor's own offset untouched.
        while (n > 0)
        {
            const auto got = ::pread (fd, p, n, (off_t) offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            n -= (size_t) got;
            offset += got;
        }
        return true;
    }

    // Byte-order decoders: bytes 10 00 00 00 give 16 through le32 and 0x10000000 through be32.
    // RIFF uses the little-endian pair; RIFX and AIFF use the big-endian one.
    juce::uint32 le32 (const unsigned char* b) { return (juce::uint32) b[0] | (juce::uint32) b[1] << 8 | (juce::uint32) b[2] << 16 | (juce::uint32) b[3] << 24; }
    juce::uint16 le16 (const unsigned char* b) { return (juce::uint16) (b[0] | b[1] << 8); }
    juce::uint32 be32 (const unsigned char* b) { return (juce::uint32) b[3] | (juce::uint32) b[2] << 8 | (juce::uint32) b[1] << 16 | (juce::uint32) b[0] << 24; }
    juce::uint16 be16 (const unsigned char* b) { return (juce::uint16) (b[1] | b[0] << 8); }

    /** What the chunk walk learnt about a WAV or AIFF file. */
    struct Layout
    {
        int channels = 0;
        int bits = 0;
        // frameBytes stays 0 unless a format chunk was parsed, and readLayout and open take that 0
        // to mean no byte-level check was made (FLAC, or any file not recognised as WAV or AIFF).
        int frameBytes = 0;
        juce::int64 announcedFrames = -1; // from the header, if it says
        juce::int64 dataBytes = -1;       // audio bytes actually in the file
        bool untilEnd = false;            // the pipe case
    };

    // Shows a chunk id in a message, with each byte outside printable ASCII written as '?', so a
    // damaged id cannot put control characters into the text.
    juce::String chunkName (const unsigned char* id)
    {
        juce::String s;
        for (int i = 0; i < 4; ++i)
            s << (id[i] >= 32 && id[i] < 127 ? (char) id[i] : '?');
        return s;
    }

    /** The walk over a WAV's or AIFF's chunks that finds the format and where
        the audio is, and checks both against the file's size before anything
        is decoded. */
    struct ChunkWalk
    {
        // Built as a temporary in readLayout; name and layout refer to the caller's objects, and
        // every result of the walk is written into layout.
        int fd;
        juce::int64 fileSize;
        bool bigEndian, aiff;
        const juce::String& name;
        Layout& layout;

        juce::uint32 u32 (const unsigned char* b) const noexcept { return bigEndian ? be32 (b) : le32 (b); }
        juce::uint16 u16 (const unsigned char* b) const noexcept { return bigEndian ? be16 (b) : le16 (b); }
        RenderError refused (const juce::String& why) const { return { RenderError::Code::input, why }; }
        RenderError damaged (const juce::String& why) const { return refused ("'" + name + "' is damaged: " + why); }

        /** The audio chunk at `body`: how much audio there is, and how much the header announces. */
        Failure data (juce::int64 body, juce::int64 size)
        {
            // For a WAV the chunk body is the audio. An AIFF SSND body starts with a 4-byte offset
            // and a 4-byte block size, so its audio begins 8 + offset bytes in and is that much
            // shorter.
            auto start = body, bytes = size;
            if (aiff)
            {
                unsigned char offset[4];
                if (size < 8 || ! readAt (fd, body, offset, 4))
                    return damaged ("its sound data chunk is cut short");
                start = body + 8 + u32 (offset);
                bytes = size - 8 - u32 (offset);
            }
            // The bytes from the audio's start to the end of the file, held at 0 when an AIFF
            // offset points past the end.
            const auto available = std::max ((juce::int64) 0, fileSize - start);
            if (! aiff && (juce::uint32) size == pipeDataSize)
            {
                layout.untilEnd = true; // written to a pipe: the audio runs to the end of the file
                bytes = available;
            }
            // dataBytes is what will be decoded: the claimed size clipped to what is present. For
            // example, a stereo 16-bit WAV (4-byte frames) whose data chunk claims 4000 bytes but
            // has only 2000 after it gives dataBytes 2000 and announcedFrames 1000; readLayout
            // then refuses it as announcing 1000 frames against 500 held.
            layout.dataBytes = std::min (std::max ((juce::int64) 0, bytes), available);
            // An AIFF's announced length already came from its COMM chunk; a piped WAV announces
            // none.
            if (! aiff && ! layout.untilEnd)
                layout.announcedFrames = size / layout.frameBytes;
            // A chunk claiming more than is present raises the announced length, so the shortfall
            // is reported even for an AIFF whose COMM chunk gives a smaller count.
            if (bytes > available)
                layout.announcedFrames = std::max (layout.announcedFrames, bytes / layout.frameBytes);
            return {};
        }

        /** The format chunk at `body`: channels, sample size and kind, frame size. */
        Failure format (juce::int64 body, juce::int64 size)
        {
            // Sized for the largest form read, the 40-byte extensible WAV chunk. An AIFF COMM body
            // needs 18 bytes and a plain WAV fmt body needs 16.
            unsigned char f[40] {};
            if (size < (aiff ? 18 : 16) || ! readAt (fd, body, f, aiff ? 18 : 16))
                return damaged ("its format chunk is cut short");
            // WAVE_FORMAT_EXTENSIBLE names the real kind of sample in its
            // sub-format, whose first two bytes are a plain format tag.
            const bool extensible = ! aiff && u16 (f) == 0xFFFE;
            // The extensible form is read again in full, because its sub-format tag lies past the
            // first 16 bytes.
            if (extensible && (size < 40 || ! readAt (fd, body, f, 40)))
                return damaged ("its extensible format chunk is cut short");
            // An AIFF COMM chunk holds channels at offset 0, the frame count at 2 and the sample
            // size at 6; AIFF sample kinds are left to libsndfile.
            if (aiff)
            {
                layout.channels = u16 (f);
                layout.announcedFrames = u32 (f + 2);
                layout.bits = u16 (f + 6);
            }
            else
            {
                // A WAV's format tag is 1 for integer PCM and 3 for IEEE float; an extensible
                // chunk's sub-format tag is at 24. Channels sit at 2, block align at 12 and bits
                // at 14.
                const auto tag = extensible ? u16 (f + 24) : u16 (f);
                layout.channels = u16 (f + 2);
                layout.bits = u16 (f + 14);
                const bool ok = (tag == 1 && (layout.bits == 8 || layout.bits == 16 || layout.bits == 24 || layout.bits == 32))
                                || (tag == 3 && (layout.bits == 32 || layout.bits == 64));
                if (! ok)
                    return refused ("'" + name + "' has " + juce::String (layout.bits) + "-bit samples of an unsupported kind; "
                                                                                         "WAV files of 8, 16, 24 or 32-bit integer or 32 or 64-bit float samples are supported");
            }
            if (layout.channels < 1 || layout.channels > 2)
                return refused ("'" + name + "' has " + juce::String (layout.channels) + " channels; only mono and stereo are supported");
            if (aiff && (layout.bits < 1 || layout.bits > 32))
                return refused ("'" + name + "' has " + juce::String (layout.bits) + "-bit samples; AIFF files of 8 to 32 bits are supported");
            // Each sample is rounded up to whole bytes: stereo 24-bit gives 2 × 3 = 6, and mono
            // 12-bit AIFF gives 2.
            layout.frameBytes = layout.channels * ((layout.bits + 7) / 8);
            // A WAV's block align must equal the computed frame size, since the byte counts that
            // clip the length are divided by frameBytes.
            if (! aiff && u16 (f + 12) != layout.frameBytes)
                return damaged ("its format chunk gives " + juce::String (u16 (f + 12)) + " bytes per frame, not "
                                + juce::String (layout.frameBytes));
            return {};
        }

        Failure walk (const std::atomic<bool>& cancel)
        {
            // Starts past the 12-byte RIFF/FORM header and its form type, then reads 8-byte chunk
            // headers (id, size) for as long as one fits, checking cancel once per chunk.
            juce::int64 pos = 12;
            bool sawFormat = false;
            while (pos + 8 <= fileSize)
            {
                if (cancel.load())
                    return RenderError::cancel();

                unsigned char head[8];
                // A header that cannot be read ends the walk as if the file ended there.
                if (! readAt (fd, pos, head, 8))
                    break;
                const auto size = (juce::int64) u32 (head + 4);
                const auto body = pos + 8;
                // The audio chunk ends the walk at once, and chunks after it are not examined. It
                // is the one chunk whose size may exceed the file, because data() clips it. It
                // must follow the format chunk, since data() divides by frameBytes.
                if (aiff ? std::memcmp (head, "SSND", 4) == 0 : std::memcmp (head, "data", 4) == 0)
                    return sawFormat ? data (body, size) : damaged ("its audio comes before its format");

                if (body + size > fileSize)
                    return damaged ("its '" + chunkName (head).trim() + "' chunk claims " + juce::String (size)
                                    + " bytes, more than the file holds");
                if (aiff ? std::memcmp (head, "COMM", 4) == 0 : std::memcmp (head, "fmt ", 4) == 0)
                {
                    if (auto error = format (body, size))
                        return error;
                    sawFormat = true;
                }
                // For example, a 5-byte chunk moves pos on by 14: 8 header bytes, 5 body bytes and
                // 1 pad byte.
                pos = body + size + (size & 1); // chunks are padded to an even size
            }

            // Reaching here means no audio chunk was found.
            if (! sawFormat)
                return damaged ("it has no format chunk");
            // dataBytes 0 makes readLayout refuse the file as holding no audio.
            layout.dataBytes = 0; // a header with no audio
            return {};
        }
    };

    /** A WAV's or AIFF's format and where its audio is, checked against the
        file's size; nothing for other files (FLAC), which the decoder checks. */
    Failure readLayout (int fd, juce::int64 fileSize, const juce::String& name, const std::atomic<bool>& cancel, Layout& layout)
    {
        const auto refused = [] (const juce::String& why) { return RenderError { RenderError::Code::input, why }; };
        Failure error;
        unsigned char magic[12] {};
        // A file shorter than 12 bytes, or not RIFF/RIFX with WAVE or FORM with AIFF/AIFC, leaves
        // layout untouched and is left to libsndfile. The fourth magic byte 'X' marks a big-endian
        // RIFX WAV.
        if (fileSize >= 12 && readAt (fd, 0, magic, 12))
        {
            const bool riff = std::memcmp (magic, "RIFF", 4) == 0 || std::memcmp (magic, "RIFX", 4) == 0;
            const bool form = std::memcmp (magic, "FORM", 4) == 0;
            if (riff && std::memcmp (magic + 8, "WAVE", 4) == 0)
                error = ChunkWalk { fd, fileSize, magic[3] == 'X', false, name, layout }.walk (cancel);
            else if (form && (std::memcmp (magic + 8, "AIFF", 4) == 0 || std::memcmp (magic + 8, "AIFC", 4) == 0))
                error = ChunkWalk { fd, fileSize, true, true, name, layout }.walk (cancel);
        }
        // Checked only when a format was parsed. held counts whole frames, so a trailing partial
        // frame does not count toward it.
        if (! error && layout.frameBytes > 0)
        {
            const auto held = layout.dataBytes / layout.frameBytes;
            if (layout.dataBytes == 0)
                error = refused ("'" + name + "' holds no audio");
            else if (layout.announcedFrames > held)
                error = refused ("'" + name + "' ends early or is damaged: its header announces " + juce::String (layout.announcedFrames)
                                 + " frames, the file holds " + juce::String (held));
        }
        return error;
    }
}

// Owns both the descriptor and the libsndfile handle. Destruction closes the decoder before the
// descriptor it reads from, so every return in open after the handle exists releases both.
struct InputAudio::Handle
{
    int fd = -1;
    SNDFILE* file = nullptr;
    SF_INFO info {};
    // The frame libsndfile will read next, or -1 when unknown, which forces readSamples to seek.
    juce::int64 position = -1;
    juce::int64 announced = 0;
    bool lengthChecked = false; // against the bytes the file holds

    ~Handle()
    {
        if (file != nullptr)
            sf_close (file);
        if (fd >= 0)
            ::close (fd);
    }
};

// No input stream is given to the base reader, because all reading goes through libsndfile.
// Samples are declared as 32-bit float, and readSamples writes them into the int* channel buffers
// by reinterpretation.
InputAudio::InputAudio (std::unique_ptr<Handle> h)
    : juce::AudioFormatReader (nullptr, "input"), handle (std::move (h))
{
    sampleRate = handle->info.samplerate;
    numChannels = (unsigned int) handle->info.channels;
    lengthInSamples = handle->info.frames;
    bitsPerSample = 32;
    usesFloatingPointData = true;
}

InputAudio::~InputAudio() = default;

juce::int64 InputAudio::framesAnnounced() const noexcept { return handle->announced; }

bool InputAudio::lengthChecked() const noexcept { return handle->lengthChecked; }

Failure InputAudio::open (const Path& file, const std::atomic<bool>& cancel, std::unique_ptr<InputAudio>& out)
{
    const auto refused = [] (const juce::String& why) { return RenderError { RenderError::Code::input, why }; };
    const auto name = shownName (file);
    const auto path = shown (file);
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer. fstat then refuses anything
    // that is not a regular file, so st_size is a real byte count.
    const auto fd = ::open (file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return refused ("cannot read '" + path + "': " + juce::String (std::strerror (errno)));

    struct stat st
    {};
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        return refused ("cannot read '" + path + "': not a regular file");
    }
    const auto fileSize = (juce::int64) st.st_size;

    Layout layout;
    auto error = readLayout (fd, fileSize, name, cancel, layout);
    if (error)
    {
        ::close (fd);
        return error;
    }

    // libsndfile reads from the descriptor checked above; the handle closes it.
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    // SF_FALSE tells libsndfile not to close the descriptor; Handle does that.
    handle->file = sf_open_fd (fd, SFM_READ, &handle->info, SF_FALSE);
    if (handle->file == nullptr)
        return refused ("cannot read '" + path + "': not a WAV, AIFF or FLAC file, or damaged");

    const auto major = handle->info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64
        && major != SF_FORMAT_AIFF && major != SF_FORMAT_FLAC)
        return refused ("cannot read '" + path + "': not a WAV, AIFF or FLAC file, or damaged");
    if (handle->info.channels < 1 || handle->info.channels > 2)
        return refused ("'" + name + "' has " + juce::String (handle->info.channels) + " channels; only mono and stereo are supported");
    // For WAV and AIFF, readLayout has already refused a header announcing more than is held, so
    // this clip only lowers a decoder count that exceeds the bytes present.
    if (layout.frameBytes > 0) // never more than the bytes that are there
        handle->info.frames = std::min ((juce::int64) handle->info.frames, layout.dataBytes / layout.frameBytes);
    handle->lengthChecked = layout.frameBytes > 0;
    // Taken before the cap below, so framesAnnounced keeps a FLAC header's claim even when the cap
    // shortens lengthInSamples.
    handle->announced = handle->info.frames;
    // A compressed file's header may claim anything; no codec packs more than
    // this many frames into a byte, and the bound keeps frame sums far from overflow.
    handle->info.frames = std::min ((juce::int64) handle->info.frames, fileSize * 65536);
    if (handle->info.frames <= 0)
        return refused ("'" + name + "' holds no audio");

    out.reset (new InputAudio (std::move (handle)));
    return {};
}

bool InputAudio::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                              juce::int64 startSampleInFile, int numSamples)
{
    const auto channels = handle->info.channels;
    if (numSamples <= 0)
        return true;

    // Sequential reads skip the seek; any failure sets position to -1, so the next read seeks
    // again.
    if (handle->position != startSampleInFile)
    {
        // A failed seek reports the requested start as the frames readable.
        if (sf_seek (handle->file, startSampleInFile, SEEK_SET) != startSampleInFile)
        {
            readable = startSampleInFile;
            handle->position = -1;
            return false;
        }
        handle->position = startSampleInFile;
    }

    interleaved.resize ((size_t) numSamples * (size_t) channels);
    const auto got = (int) sf_readf_float (handle->file, interleaved.data(), numSamples);
    handle->position += std::max (0, got);

    // source repeats the last file channel for extra destination channels, so a mono file fills
    // both channels from index 0.
    for (int c = 0; c < numDestChannels; ++c)
    {
        auto* dest = reinterpret_cast<float*> (destChannels[c]);
        if (dest == nullptr)
            continue;
        dest += startOffsetInDestBuffer;
        const auto source = std::min (c, channels - 1);
        for (int i = 0; i < numSamples; ++i)
        {
            // Frames past what the decoder returned are filled with silence.
            auto v = i < got ? interleaved[(size_t) i * (size_t) channels + (size_t) source] : 0.0f;
            if (! std::isfinite (v))
            {
                v = 0.0f;
                // Only real file channels are counted, so a mono sample copied to two destination
                // channels is counted once.
                if (c < channels)
                    ++nonFinite;
            }
            else if (std::abs (v) > largestSample)
            {
                // The sample is zeroed and its magnitude kept. beyond is kept across calls, so
                // once it is set every later read also returns false.
                beyond = std::max (beyond, std::abs (v));
                v = 0.0f;
            }
            dest[i] = v;
        }
    }
    if (beyond > 0.0f)
    {
        readable = startSampleInFile;
        handle->position = -1;
        return false;
    }

    // A short read records how many frames did arrive, which readFailure reports in seconds.
    if (got < numSamples)
    {
        readable = startSampleInFile + std::max (0, got);
        handle->position = -1;
        return false;
    }
    return true;
}

Failure openTrack (const Path& file, const std::atomic<bool>& cancel, std::unique_ptr<InputAudio>& out)
{
    const auto refused = [] (const juce::String& why) { return RenderError { RenderError::Code::input, why }; };
    std::error_code error;
    // Checked first so a missing file gets a plain message rather than the open error text.
    if (! std::filesystem::exists (file, error))
        return refused ("cannot read '" + shown (file) + "': no such file");
    if (auto failure = InputAudio::open (file, cancel, out))
        return failure;
    const auto name = shownName (file);
    const auto channels = (int) out->numChannels;
    if (channels < 1 || channels > 2)
        return refused ("'" + name + "' has " + juce::String (channels) + " channels; only mono and stereo are supported");
    if (out->lengthInSamples <= 0)
        return refused ("'" + name + "' holds no audio");
    // The sample rate must be between 8 and 384 kHz inclusive, whatever the decoder accepted.
    if (out->sampleRate < 8000.0 || out->sampleRate > 384000.0)
        return refused ("'" + name + "' has an unsupported sample rate of " + juce::String (out->sampleRate) + " Hz");
    return {};
}

Failure walkFailure (WalkEnd end, const Path& file, const InputAudio& reader)
{
    // Only readFailed needs the reader's state to explain itself; the other two ends map directly.
    switch (end)
    {
        case WalkEnd::finished: return {};
        case WalkEnd::cancelled: return RenderError::cancel();
        case WalkEnd::readFailed: break;
    }
    return readFailure (file, reader);
}

RenderError readFailure (const Path& file, const InputAudio& reader)
{
    const auto name = shownName (file);
    // An out-of-range sample is reported ahead of a short read. In the short-read message, 441000
    // readable frames at 44100 Hz show as 10.00 s.
    if (reader.outOfRange() > 0.0f)
        return { RenderError::Code::input,
                 "'" + name + "' holds samples of " + juce::String (units::gainToDb ((double) reader.outOfRange()), 1)
                     + " dBFS, beyond the +600 dBFS (1e30) the chain can process: it is not audio at a usable level; "
                       "normalise or repair it first (nothing rendered)" };
    return { RenderError::Code::input,
             "'" + name + "' ends early or is damaged: read " + juce::String ((double) reader.framesReadable() / reader.sampleRate, 2)
                 + " s of the " + juce::String ((double) reader.framesAnnounced() / reader.sampleRate, 2) + " s its header announces" };
}

} // namespace mg::render
