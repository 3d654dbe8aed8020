/*
 * Measures what each streaming codec does to a master's true peak by a full round trip through
 * libav. For every entry of the codec table, a RoundTrip resamples the planar-float master to the
 * encoder's rate and format and queues the result in a FIFO. It cuts the queue into the encoder's
 * frame size, encodes it, decodes every packet as soon as it appears, and runs the decoded audio
 * through the true-peak meter at the codec's rate. checkCodecs opens every round trip first, then
 * feeds each block of the master to all of them in turn. After the last block it calls finish on
 * each, which drains the resampler, the encoder and the decoder in that order before the peak is
 * read.
 */
#include "tools/CodecCheck.h"

#include "dsp/Meters.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>

namespace mg::render
{
namespace
{
    // libav's objects, each freed by its own function.
    struct CodecFree
    {
        void operator() (AVCodecContext* c) const { avcodec_free_context (&c); }
    };
    struct ResamplerFree
    {
        void operator() (SwrContext* s) const { swr_free (&s); }
    };
    struct FifoFree
    {
        void operator() (AVAudioFifo* f) const { av_audio_fifo_free (f); }
    };
    struct FrameFree
    {
        void operator() (AVFrame* f) const { av_frame_free (&f); }
    };
    struct PacketFree
    {
        void operator() (AVPacket* p) const { av_packet_free (&p); }
    };
    using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
    using Resampler = std::unique_ptr<SwrContext, ResamplerFree>;
    using Frame = std::unique_ptr<AVFrame, FrameFree>;
    using Packet = std::unique_ptr<AVPacket, PacketFree>;

    // Turns a negative libav return code into its message text, as used in the error strings
    // below.
    juce::String avError (int code)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] {};
        av_strerror (code, text, sizeof (text));
        return text;
    }

    /** The rate the codec runs at for a master at `rate`: the master's own
        when the encoder takes it, else the lowest it takes above it, else
        its highest. */
    int codecRate (const AVCodec& codec, int rate)
    {
        // A codec that lists no rates is taken to accept any, so the master's rate is kept.
        // Example with a list of 32000, 44100 and 48000: a 44100 master stays at 44100, a 22050
        // one goes up to 32000, and a 96000 one has nothing above it, so it falls to the highest,
        // 48000.
        if (codec.supported_samplerates == nullptr)
            return rate;
        int above = 0, highest = 0;
        for (const auto* r = codec.supported_samplerates; *r != 0; ++r)
        {
            if (*r == rate)
                return rate;
            if (*r > rate && (above == 0 || *r < above))
                above = *r;
            highest = std::max (highest, *r);
        }
        return above != 0 ? above : highest;
    }

    /** The encoder's float format (planar or not), else its first. */
    AVSampleFormat codecFormat (const AVCodec& codec)
    {
        // An encoder listing no formats is given planar float, which is also what the master
        // arrives as.
        if (codec.sample_fmts == nullptr)
            return AV_SAMPLE_FMT_FLTP;
        for (const auto* f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT)
                return *f;
        // No float format is listed, so the first one is used and the resampler converts to it.
        return codec.sample_fmts[0];
    }

    /** One codec's round trip: the master resampled to the encoder's rate and
        format, encoded, decoded, and the decoded audio's true peak measured. */
    class RoundTrip
    {
    public:
        // Sets up the encoder, decoder, resampler, queue and meter in that order, returning a
        // message instead of throwing; it must succeed before add or finish are called. The
        // decoder is found from the encoder's codec id and given the encoder's parameters, so it
        // decodes exactly the stream this encoder makes.
        std::optional<juce::String> open (const StreamingCodec& spec, int masterRate, int masterChannels)
        {
            const auto* encoderCodec = avcodec_find_encoder_by_name (spec.encoder);
            if (encoderCodec == nullptr)
                return juce::String ("this libavcodec has no ") + spec.encoder + " encoder";
            encoder.reset (avcodec_alloc_context3 (encoderCodec));
            auto* e = encoder.get();
            e->sample_rate = codecRate (*encoderCodec, masterRate);
            e->sample_fmt = codecFormat (*encoderCodec);
            e->bit_rate = spec.bitRate;
            av_channel_layout_default (&e->ch_layout, masterChannels);
            if (const auto r = avcodec_open2 (e, encoderCodec, nullptr); r < 0)
                return juce::String ("cannot open the ") + spec.encoder + " encoder: " + avError (r);

            const auto* decoderCodec = avcodec_find_decoder (e->codec_id);
            if (decoderCodec == nullptr)
                return juce::String ("this libavcodec has no decoder for ") + spec.name;
            decoder.reset (avcodec_alloc_context3 (decoderCodec));
            // What the encoder tells its decoder: the layout, the rate and its set-up bytes.
            auto* parameters = avcodec_parameters_alloc();
            avcodec_parameters_from_context (parameters, e);
            avcodec_parameters_to_context (decoder.get(), parameters);
            avcodec_parameters_free (&parameters);
            if (const auto r = avcodec_open2 (decoder.get(), decoderCodec, nullptr); r < 0)
                return juce::String ("cannot open the decoder for ") + spec.name + ": " + avError (r);

            // The input side uses the same default layout for the master's channel count as the
            // encoder, so only the rate and format are converted.
            AVChannelLayout layout {};
            av_channel_layout_default (&layout, masterChannels);
            SwrContext* s = nullptr;
            // The input side is the master as add receives it, planar float at the master's rate;
            // the output side is whatever the encoder was opened with.
            if (swr_alloc_set_opts2 (&s, &e->ch_layout, e->sample_fmt, e->sample_rate, &layout, AV_SAMPLE_FMT_FLTP, masterRate, 0, nullptr) < 0
                || swr_init (s) < 0)
            {
                swr_free (&s);
                return juce::String ("cannot resample for ") + spec.name;
            }
            toEncoder.reset (s);
            // The queue starts at four encoder frames, or four samples when the frame size is
            // unknown; av_audio_fifo_write grows it when more arrives.
            fifo.reset (av_audio_fifo_alloc (e->sample_fmt, masterChannels, std::max (e->frame_size, 1) * 4));
            frame.reset (av_frame_alloc());
            decoded.reset (av_frame_alloc());
            packet.reset (av_packet_alloc());
            channels = masterChannels;
            // The meter runs at the codec's rate because it reads the decoded audio, and it is
            // prepared for blocks of up to meterBlock frames, the chunk size measure feeds it.
            meters.prepare (e->sample_rate, meterBlock);
            return {};
        }

        /** Takes `n` frames of the master, planar float. */
        std::optional<juce::String> add (const float* const* audio, int n)
        {
            // libav takes sample planes as byte pointers, so the float planes are passed through
            // as they are. swr_get_out_samples gives an upper bound on what n input frames can
            // yield, and that bound sizes the output.
            const auto* in = reinterpret_cast<const uint8_t* const*> (audio);
            if (auto error = convert (in, n, swr_get_out_samples (toEncoder.get(), n)))
                return error;
            return encodeWhole (false);
        }

        /** The master's end: what the resampler and the codecs still hold. */
        std::optional<juce::String> finish()
        {
            // A null input with zero frames drains the resampler's delayed samples. The queue is
            // then emptied, including a short final frame, a null frame makes the encoder flush,
            // each packet it still holds is decoded, and a null packet flushes the decoder last;
            // in another order the tail would be lost.
            if (auto error = convert (nullptr, 0, swr_get_out_samples (toEncoder.get(), 0)))
                return error;
            if (auto error = encodeWhole (true))
                return error;
            if (auto error = encode (nullptr))
                return error;
            return decode (nullptr);
        }

        // The rate the encoder was opened at, as chosen by codecRate.
        double rate() const { return encoder->sample_rate; }

        float truePeakDb()
        {
            // publish comes before the reads so the atomic readings include everything measured. A
            // mono master reports only the left reading.
            meters.publish();
            return std::max (meters.truePeakLeftDb.load(), channels > 1 ? meters.truePeakRightDb.load() : -200.0f);
        }

    private:
        // Frames per meter call, used both to prepare the meter and to split the decoded frames.
        static constexpr int meterBlock = 4096;
        Codec encoder, decoder;
        // toEncoder is made in open; fromDecoder is made only once the first decoded frame shows
        // its format.
        Resampler toEncoder, fromDecoder;
        std::unique_ptr<AVAudioFifo, FifoFree> fifo;
        Frame frame, decoded;
        Packet packet;
        int channels = 2;
        // Presentation time of the next frame, counted in samples at the encoder's rate.
        juce::int64 pts = 0;
        Meters meters;
        // Scratch planes for the decoded audio, resized by measure for each decoded frame.
        juce::AudioBuffer<float> measured { 2, meterBlock };

        /** Resamples into the queue of the encoder's frames. */
        std::optional<juce::String> convert (const uint8_t* const* in, int n, int room)
        {
            // Having nothing to produce, as when an empty resampler is flushed, is not an error.
            if (room <= 0)
                return {};
            uint8_t** out = nullptr;
            // A temporary buffer of room frames in the encoder's format, freed right after its
            // samples are copied into the queue.
            if (av_samples_alloc_array_and_samples (&out, nullptr, channels, room, encoder->sample_fmt, 0) < 0)
                return juce::String ("out of memory");
            const auto made = swr_convert (toEncoder.get(), out, room, const_cast<const uint8_t**> (in), n);
            const auto queued = made > 0 ? av_audio_fifo_write (fifo.get(), reinterpret_cast<void**> (out), made) : made;
            av_freep (&out[0]);
            av_freep (&out);
            // A queued count below made means the queue could not take the samples.
            if (made < 0 || queued < made)
                return juce::String ("cannot resample: ") + avError (made < 0 ? made : queued);
            return {};
        }

        /** Encodes every whole frame queued; at the end, the last part frame too. */
        std::optional<juce::String> encodeWhole (bool last)
        {
            // An encoder reporting a frame size of 0 takes any length, so the queue is cut into
            // 1024-sample frames. Example with 1024: a queue of 2500 yields two full frames and
            // keeps 452, which only go out once last is set.
            const auto size = encoder->frame_size > 0 ? encoder->frame_size : 1024;
            while (av_audio_fifo_size (fifo.get()) >= size || (last && av_audio_fifo_size (fifo.get()) > 0))
            {
                const auto n = std::min (size, av_audio_fifo_size (fifo.get()));
                auto* f = frame.get();
                // The frame is reused: unref drops the previous buffers before new ones of n
                // samples are allocated.
                av_frame_unref (f);
                f->nb_samples = n;
                f->format = encoder->sample_fmt;
                f->sample_rate = encoder->sample_rate;
                av_channel_layout_copy (&f->ch_layout, &encoder->ch_layout);
                if (av_frame_get_buffer (f, 0) < 0)
                    return juce::String ("out of memory");
                if (av_audio_fifo_read (fifo.get(), reinterpret_cast<void**> (f->data), n) < n)
                    return juce::String ("cannot read the encoder's queue");
                f->pts = pts;
                pts += n;
                if (auto error = encode (f))
                    return error;
            }
            return {};
        }

        // Sends one frame, or null to flush, and decodes every packet the encoder hands back, so
        // encoded audio never builds up. EAGAIN means the encoder wants more input, and EOF means
        // it is fully drained.
        std::optional<juce::String> encode (AVFrame* f)
        {
            if (const auto r = avcodec_send_frame (encoder.get(), f); r < 0)
                return "the encoder refused the audio: " + avError (r);
            for (;;)
            {
                const auto r = avcodec_receive_packet (encoder.get(), packet.get());
                if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
                    return {};
                if (r < 0)
                    return "the encoder failed: " + avError (r);
                const auto error = decode (packet.get());
                // The packet is reused by the next receive, so its data is released once it is
                // decoded.
                av_packet_unref (packet.get());
                if (error)
                    return error;
            }
        }

        std::optional<juce::String> decode (AVPacket* p)
        {
            // An end-of-stream reply to sending is accepted rather than reported, and frames are
            // still received until EAGAIN or EOF.
            if (const auto r = avcodec_send_packet (decoder.get(), p); r < 0 && r != AVERROR_EOF)
                return "the decoder refused the encoded audio: " + avError (r);
            for (;;)
            {
                const auto r = avcodec_receive_frame (decoder.get(), decoded.get());
                if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
                    return {};
                if (r < 0)
                    return "the decoder failed: " + avError (r);
                if (auto error = measure (*decoded))
                    return error;
                av_frame_unref (decoded.get());
            }
        }

        /** The decoded audio, as planar float, through the true-peak meter. */
        std::optional<juce::String> measure (AVFrame& f)
        {
            // Converts at the decoded rate and layout, so only the sample format changes, to
            // planar float.
            if (fromDecoder == nullptr)
            {
                SwrContext* s = nullptr;
                if (swr_alloc_set_opts2 (&s, &f.ch_layout, AV_SAMPLE_FMT_FLTP, f.sample_rate, &f.ch_layout, (AVSampleFormat) f.format,
                                         f.sample_rate, 0, nullptr)
                        < 0
                    || swr_init (s) < 0)
                {
                    swr_free (&s);
                    return juce::String ("cannot read the decoded audio");
                }
                fromDecoder.reset (s);
            }
            const auto n = f.nb_samples;
            // Keeps at least two channels and one frame; with avoidReallocating set, the memory is
            // kept between frames and only grows.
            measured.setSize (std::max (channels, 2), std::max (n, 1), false, false, true);
            auto** planes = const_cast<float**> (measured.getArrayOfWritePointers());
            const auto made = swr_convert (fromDecoder.get(), reinterpret_cast<uint8_t**> (planes), n,
                                           const_cast<const uint8_t**> (f.extended_data), n);
            if (made < 0)
                return "cannot read the decoded audio: " + avError (made);
            const auto* l = measured.getReadPointer (0);
            // A mono master reads its one channel for both sides of the meter.
            const auto* r = measured.getReadPointer (channels > 1 ? 1 : 0);
            // Fed in chunks of at most meterBlock frames, the size the meter was prepared for.
            for (int at = 0; at < made; at += meterBlock)
                meters.measureTruePeak (l + at, r + at, std::min (meterBlock, made - at));
            return {};
        }
    };
}

// Returns an output error, prefixed with the option's name, as soon as any codec cannot be opened,
// fed or flushed. out is cleared first and filled only in the final loop, so after a failure in
// the block loop it stays empty.
Failure checkCodecs (InputAudio& master, std::vector<CodecPeak>& out, const std::atomic<bool>& cancel,
                     const std::function<void (double)>& progress)
{
    out.clear();
    const auto channels = (int) master.numChannels;
    // The rate is truncated to a whole number for libav.
    const auto rate = (int) master.sampleRate;
    std::vector<std::unique_ptr<RoundTrip>> trips;
    // Every codec is opened before any audio is read, so a missing encoder fails before the master
    // is read at all.
    for (const auto& spec : streamingCodecs)
    {
        auto& trip = trips.emplace_back (std::make_unique<RoundTrip>());
        if (auto why = trip->open (spec, rate, channels))
            return RenderError { RenderError::Code::output, juce::String ("--codec-check: ") + *why };
    }

    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer (channels, block);
    // Each block is read once and given to every round trip, so the master is read a single time
    // for all codecs; cancel is checked once per block.
    for (juce::int64 at = 0; at < master.lengthInSamples; at += block)
    {
        if (cancel.load())
            return RenderError::cancel();
        const auto n = (int) std::min ((juce::int64) block, master.lengthInSamples - at);
        if (! master.read (&buffer, 0, n, at, true, channels > 1))
            return RenderError { RenderError::Code::output, "--codec-check: cannot read the master back" };
        for (auto& trip : trips)
            if (auto why = trip->add (buffer.getArrayOfReadPointers(), n))
                return RenderError { RenderError::Code::output, juce::String ("--codec-check: ") + *why };
        if (progress)
            progress ((double) (at + n) / (double) master.lengthInSamples);
    }
    for (size_t i = 0; i < trips.size(); ++i)
    {
        if (auto why = trips[i]->finish())
            return RenderError { RenderError::Code::output, juce::String ("--codec-check: ") + *why };
        // Readings follow the table's order because the trips were built in that order.
        out.push_back ({ streamingCodecs[i].key, streamingCodecs[i].name, trips[i]->rate(), trips[i]->truePeakDb() });
    }
    return {};
}

} // namespace mg::render
