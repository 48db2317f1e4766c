/*
 * Converts audio between wave formats with libavcodec and libswresample. The three open functions
 * at the end return a ready stream, or null when it cannot be set up. The shared base class runs
 * each Convert call: it cuts the source to whole blocks, passes them to Process or ProcessEnd of
 * the PCM converter, encoder or decoder, and these append their output to one pending buffer
 * through Reserve and Commit. Convert then copies as much of that buffer as the destination holds.
 * The streams keep codec state between calls, so the pieces of one recording must arrive in order,
 * the end flag last.
 */
#include "platform/acm/FfmpegCodecStreams.h"

#include "platform/acm/CodecCatalogue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace sorvane::acm::ffmpeg {

namespace {

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void SetWhy(std::string* whyNot, const std::string& text)
{
    if (whyNot != nullptr)
        *whyNot = text;
}

// What every stream shares: the header binding and the output that did not fit into the caller's
// destination yet (kept for the next call, so nothing a codec produced is lost).
class BufferedCodecStream : public CodecStream {
public:
    bool PrepareHeader(StreamHeader& header) override
    {
        // The lengths must be non-zero only here. Convert tests just the prepared mark, so a
        // caller can set sourceLength to 0 later to fetch the remaining output.
        if (header.prepared || header.source == nullptr || header.destination == nullptr || header.sourceLength == 0 ||
            header.destinationLength == 0)
            return false;
        header.prepared = true;
        return true;
    }

    // Takes the whole blocks it is given whatever the destination's size; output that does not fit
    // waits in pending_. With 5000 bytes pending and a 2000-byte destination, three calls deliver
    // 2000, 2000 and 1000.
    bool Convert(StreamHeader& header, std::uint32_t flags) override
    {
        header.sourceLengthUsed = 0;
        header.destinationLengthUsed = 0;
        if (!header.prepared || failed_)
            return false;
        const std::uint32_t length = header.sourceLength;
        std::uint32_t used = 0;
        // The first call with the end flag consumes the whole source, including a partial block.
        // Later ones must bring no source and only empty pending_.
        if ((flags & kConvertEnd) != 0) {
            if (!ended_) {
                if (!ProcessEnd(header.source, length))
                    return Fail();
                ended_ = true;
                used = length;
            } else if (length != 0) {
                return Fail(); // audio after its end
            }
        } else {
            // Rounded down to whole blocks: with a 4-byte block, 10 bytes give 8 used and the
            // caller brings the other 2 again. A source shorter than one block converts nothing
            // but still lets pending output through.
            const std::uint32_t whole = length / sourceBlock_ * sourceBlock_;
            if (whole > 0) {
                if (ended_ || !Process(header.source, whole))
                    return Fail();
                used = whole;
            }
        }
        header.sourceLengthUsed = used;
        const std::size_t n = std::min<std::size_t>(pending_.size() - pendingStart_, header.destinationLength);
        if (n > 0) {
            std::memcpy(header.destination, pending_.data() + pendingStart_, n);
            pendingStart_ += n;
            if (pendingStart_ == pending_.size()) {
                pending_.clear();
                pendingStart_ = 0;
            }
        }
        header.destinationLengthUsed = static_cast<std::uint32_t>(n);
        return true;
    }

protected:
    // Converts whole source blocks (bytes is a multiple of the source block).
    virtual bool Process(const std::uint8_t* source, std::uint32_t bytes) = 0;
    // Converts the last source bytes (any count) and flushes what the codec holds back.
    virtual bool ProcessEnd(const std::uint8_t* source, std::uint32_t bytes) = 0;

    // Room for count more output bytes; returns where they go. Commit says how many were used.
    std::uint8_t* Reserve(std::size_t count)
    {
        if (pendingStart_ > 0 && pendingStart_ == pending_.size()) {
            pending_.clear();
            pendingStart_ = 0;
        }
        // The pointer returned is good until the next Reserve, because resizing may move the
        // buffer. Without a Commit the whole count stays as output, which Emit and
        // AppendInterleaved16 rely on.
        committed_ = pending_.size();
        pending_.resize(committed_ + count);
        return pending_.data() + committed_;
    }
    // Cuts the latest reservation down to count bytes; 0 takes it back altogether. Earlier
    // reservations cannot be changed any more, as committed_ remembers one start only.
    void Commit(std::size_t count) { pending_.resize(committed_ + count); }
    void Emit(const std::uint8_t* data, std::size_t count)
    {
        std::memcpy(Reserve(count), data, count);
    }

    // Bytes of the smallest source unit Process accepts. Open sets it, and it must not be 0
    // because Convert divides by it.
    std::uint32_t sourceBlock_ = 1;

private:
    bool Fail()
    {
        failed_ = true;
        return false;
    }

    std::vector<std::uint8_t> pending_;
    std::size_t pendingStart_ = 0;
    std::size_t committed_ = 0;
    bool ended_ = false;
    // Set by the first error and not cleared: the codec's state is then uncertain, so later
    // Convert calls return false at once.
    bool failed_ = false;
};

AVChannelLayout Layout(std::uint16_t channels)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    return layout;
}

// ---------------------------------------------------------------------------------------------
// PCM to PCM: rate, bits and channels through libswresample.
class PcmConverter final : public BufferedCodecStream {
public:
    ~PcmConverter() override { swr_free(&swr_); }

    bool Open(const FormatRecord& source, const FormatRecord& destination, std::string* whyNot)
    {
        in_ = WaveFormatFields::Of(source);
        out_ = WaveFormatFields::Of(destination);
        AVChannelLayout inLayout = Layout(in_.channels);
        AVChannelLayout outLayout = Layout(out_.channels);
        // Wave PCM is unsigned at 8 bits and signed at 16. A width other than 8 is handled as 16
        // bits.
        const AVSampleFormat inFormat = in_.bitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        const AVSampleFormat outFormat = out_.bitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        int rc = swr_alloc_set_opts2(&swr_, &outLayout, outFormat, int(out_.samplesPerSec), &inLayout, inFormat,
                                     int(in_.samplesPerSec), 0, nullptr);
        if (rc >= 0)
            rc = swr_init(swr_);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (rc < 0) {
            SetWhy(whyNot, "the PCM converter cannot be set up: " + AvError(rc));
            return false;
        }
        sourceBlock_ = in_.blockAlign;
        // Spare output frames in the size answers when the rates differ, since the resampler's
        // filter holds samples back and hands them out later than the plain ratio suggests.
        margin_ = in_.samplesPerSec == out_.samplesPerSec ? 0 : 64;
        return true;
    }

    std::optional<std::uint32_t> DestinationSizeFor(std::uint32_t sourceBytes) const override
    {
        // Both divisions round up. From 44100 to 22050 Hz, 16-bit mono, 4410 bytes are 2205
        // frames, which give 1103 + 64 = 1167 frames or 2334 bytes.
        const std::uint64_t frames = (sourceBytes + in_.blockAlign - 1) / in_.blockAlign;
        const std::uint64_t out = (frames * out_.samplesPerSec + in_.samplesPerSec - 1) / in_.samplesPerSec + margin_;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(out * out_.blockAlign, 0xFFFFFFFFu));
    }

    std::optional<std::uint32_t> SourceSizeFor(std::uint32_t destinationBytes) const override
    {
        const std::uint64_t outFrames = destinationBytes / out_.blockAlign;
        // A destination no larger than the spare frames fits no source; the answer is 0, not
        // nullopt. The rest mirrors DestinationSizeFor but rounds down: 2334 bytes in the same
        // case give (1167 - 64) * 2 = 2206 source frames.
        if (outFrames <= margin_)
            return 0u;
        const std::uint64_t inFrames = (outFrames - margin_) * in_.samplesPerSec / out_.samplesPerSec;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(inFrames * in_.blockAlign, 0xFFFFFFFFu));
    }

protected:
    bool Process(const std::uint8_t* source, std::uint32_t bytes) override
    {
        return Run(source, static_cast<int>(bytes / in_.blockAlign));
    }

    bool ProcessEnd(const std::uint8_t* source, std::uint32_t bytes) override
    {
        const int frames = static_cast<int>(bytes / in_.blockAlign);
        if (frames > 0 && !Run(source, frames))
            return false;
        for (;;) { // what the resampler's filter still holds
            // The extra 16 keep the room above zero when the estimate is 0, so a result of 0 means
            // that the filter is empty and not that there was no space.
            const int capacity = swr_get_out_samples(swr_, 0) + 16;
            std::uint8_t* out = Reserve(std::size_t(capacity) * out_.blockAlign);
            const int n = swr_convert(swr_, &out, capacity, nullptr, 0);
            if (n < 0)
                return false;
            Commit(std::size_t(n) * out_.blockAlign);
            if (n == 0)
                return true;
        }
    }

private:
    bool Run(const std::uint8_t* source, int frames)
    {
        const int capacity = swr_get_out_samples(swr_, frames);
        if (capacity < 0)
            return false;
        std::uint8_t* out = Reserve(std::size_t(capacity) * out_.blockAlign);
        const std::uint8_t* in = source;
        const int n = swr_convert(swr_, &out, capacity, &in, frames);
        if (n < 0) {
            Commit(0);
            return false;
        }
        Commit(std::size_t(n) * out_.blockAlign);
        return true;
    }

    SwrContext* swr_ = nullptr;
    WaveFormatFields in_, out_;
    std::uint32_t margin_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Codec contexts.

struct CodecContext {
    // The free functions accept null, so an Open that gave up halfway is cleaned up here too. The
    // decoder's extradata goes with the context. A copy of this struct would free the same
    // pointers twice.
    ~CodecContext()
    {
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

// Encoders are chosen by name, not by codec id, so Open gets exactly these or reports that one is
// not installed; the GSM and MP3 ones depend on external libraries.
const char* EncoderName(std::uint16_t tag)
{
    switch (tag) {
    case kTagALaw: return "pcm_alaw";
    case kTagMuLaw: return "pcm_mulaw";
    case kTagImaAdpcm: return "adpcm_ima_wav";
    case kTagMsAdpcm: return "adpcm_ms";
    case kTagGsm610: return "libgsm_ms";
    case kTagMpegLayer3: return "libmp3lame";
    default: return nullptr;
    }
}

const AVCodec* FindDecoder(std::uint16_t tag)
{
    switch (tag) {
    case kTagALaw: return avcodec_find_decoder(AV_CODEC_ID_PCM_ALAW);
    case kTagMuLaw: return avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
    case kTagImaAdpcm: return avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    case kTagMsAdpcm: return avcodec_find_decoder(AV_CODEC_ID_ADPCM_MS);
    case kTagGsm610: return avcodec_find_decoder(AV_CODEC_ID_GSM_MS);
    case kTagMpegLayer3: {
        // The lookup by id may return a decoder with another sample format; AppendInterleaved16
        // takes both 16-bit and float samples, so either will do.
        const AVCodec* fixed = avcodec_find_decoder_by_name("mp3");
        return fixed != nullptr ? fixed : avcodec_find_decoder(AV_CODEC_ID_MP3);
    }
    default: return nullptr;
    }
}

// Appends the samples of a decoded frame as interleaved 16-bit PCM of `channels` channels, the
// count of the stream's format record. A frame may carry another count than the record says (an
// MPEG stream switches between mono and stereo frame by frame): output channel c takes the frame's
// channel c, a mono frame fills every output channel, and surplus frame channels are mixed into
// the output channel they fold onto (c modulo the record's count).
void AppendInterleaved16(const AVFrame& frame, int channels, const std::function<std::uint8_t*(std::size_t)>& reserve)
{
    const int n = frame.nb_samples;
    const int frameChannels = std::max(1, frame.ch_layout.nb_channels);
    auto* out = reinterpret_cast<std::int16_t*>(reserve(std::size_t(n) * channels * 2));
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // Planar frames keep one array per channel, indexed by i alone; interleaved ones keep
    // everything in the first array. Sample formats not named here give silence.
    auto sample = [&](int i, int c) -> float { // -1 .. 1
        const void* plane = planar ? frame.extended_data[c] : frame.extended_data[0];
        const int at = planar ? i : i * frameChannels + c;
        switch (format) {
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: return static_cast<const std::int16_t*>(plane)[at] / 32768.0f;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: return static_cast<const float*>(plane)[at];
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P: return static_cast<float>(static_cast<const std::int32_t*>(plane)[at] / 2147483648.0);
        default: return 0.0f;
        }
    };
    auto clip = [](float v) {
        // Full scale 1.0 would become 32768, one more than 16 bits hold, so it is held at 32767;
        // fractions are cut off towards zero.
        const float s = v * 32768.0f;
        return static_cast<std::int16_t>(s >= 32767.0f ? 32767 : s <= -32768.0f ? -32768 : s);
    };
    // With equal channel counts and 16-bit samples the values are copied as they are, without the
    // way through float.
    const bool direct = frameChannels == channels && (format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            std::int16_t v = 0;
            if (direct) {
                v = planar ? reinterpret_cast<const std::int16_t*>(frame.extended_data[c])[i]
                           : reinterpret_cast<const std::int16_t*>(frame.extended_data[0])[i * channels + c];
            } else if (frameChannels <= channels) {
                v = clip(sample(i, c % frameChannels));
            } else {
                float sum = 0;
                int folded = 0;
                // Six frame channels into two outputs: output 0 takes 0, 2 and 4, output 1 takes
                // 1, 3 and 5. Dividing by the count of 3 keeps the mix within full scale.
                for (int f = c; f < frameChannels; f += channels, ++folded)
                    sum += sample(i, f);
                v = clip(sum / static_cast<float>(folded));
            }
            out[i * channels + c] = v;
        }
}

// ---------------------------------------------------------------------------------------------
// 16-bit PCM to a codec at the same rate and channel count.
class Encoder final : public BufferedCodecStream {
public:
    bool Open(const FormatRecord& pcm, const FormatRecord& codecRecord, std::string* whyNot)
    {
        fields_ = WaveFormatFields::Of(codecRecord);
        channels_ = fields_.channels;
        const AVCodec* codec = avcodec_find_encoder_by_name(EncoderName(fields_.tag));
        if (codec == nullptr) {
            SetWhy(whyNot, std::string("the encoder ") + EncoderName(fields_.tag) + " is not installed");
            return false;
        }
        (void)pcm;
        c_.context = avcodec_alloc_context3(codec);
        c_.frame = av_frame_alloc();
        c_.packet = av_packet_alloc();
        if (c_.context == nullptr || c_.frame == nullptr || c_.packet == nullptr) {
            SetWhy(whyNot, "out of memory");
            return false;
        }
        AVCodecContext* ctx = c_.context;
        // A GSM 6.10 frame is the same 160 samples whatever the rate, but the encoder complains on
        // the error output about any rate but 8000 Hz (and then encodes all the same): it is told
        // 8000 Hz, and the file's record keeps the real rate.
        ctx->sample_rate = fields_.tag == kTagGsm610 ? 8000 : int(fields_.samplesPerSec);
        av_channel_layout_default(&ctx->ch_layout, channels_);
        planar_ = false;
        ctx->sample_fmt = AV_SAMPLE_FMT_NONE;
        // Interleaved 16-bit wins wherever it stands in the list; planar is taken only while
        // nothing has been chosen. Send needs one of the two, as it writes 16-bit samples
        // unconverted.
        for (const AVSampleFormat* f = codec->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_S16 || (*f == AV_SAMPLE_FMT_S16P && ctx->sample_fmt == AV_SAMPLE_FMT_NONE))
                ctx->sample_fmt = *f;
        if (ctx->sample_fmt == AV_SAMPLE_FMT_NONE) {
            SetWhy(whyNot, std::string("the encoder ") + codec->name + " takes no 16-bit samples");
            return false;
        }
        planar_ = ctx->sample_fmt == AV_SAMPLE_FMT_S16P;
        AVDictionary* options = nullptr;
        // The block size has to be set before the encoder opens, because it determines frame_size;
        // the check further down compares the result with the record.
        if (fields_.tag == kTagImaAdpcm || fields_.tag == kTagMsAdpcm)
            av_dict_set_int(&options, "block_size", fields_.blockAlign, 0);
        if (fields_.tag == kTagMpegLayer3)
            ctx->bit_rate = std::int64_t(fields_.avgBytesPerSec) * 8;
        const int rc = avcodec_open2(ctx, codec, &options);
        av_dict_free(&options);
        if (rc < 0) {
            SetWhy(whyNot, std::string("the encoder ") + codec->name + " refuses the format: " + AvError(rc));
            return false;
        }
        // The file's record must say what the encoder really writes.
        if ((fields_.tag == kTagImaAdpcm || fields_.tag == kTagMsAdpcm || fields_.tag == kTagGsm610) &&
            (ctx->block_align != fields_.blockAlign || std::uint32_t(ctx->frame_size) != catalogue::SamplesPerBlock(codecRecord))) {
            SetWhy(whyNot, std::string("the encoder ") + codec->name + " writes other blocks than the format says");
            return false;
        }
        // A reader of the file decodes with the coefficients in the record, so the encoder's own
        // 32 extra bytes must equal those after the 18-byte header. The size test keeps the
        // comparison inside a short record.
        if (fields_.tag == kTagMsAdpcm &&
            (ctx->extradata_size != 32 || codecRecord.size() < 50 ||
             std::memcmp(ctx->extradata, codecRecord.data() + 18, 32) != 0)) {
            SetWhy(whyNot, "the encoder adpcm_ms writes other coefficients than the format says");
            return false;
        }
        // Encoders with a fixed frame size, such as those for ADPCM and MP3, take frame_size
        // samples per call; G.711 takes any number and is fed in chunks of up to 1024.
        fixedFrames_ = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0 && ctx->frame_size > 0;
        padLast_ = fixedFrames_ && (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) == 0;
        frameSamples_ = fixedFrames_ ? ctx->frame_size : 1;
        chunkSamples_ = fixedFrames_ ? ctx->frame_size : 1024;
        // Bytes of 16-bit source per block: 1152 * 2 * 2 = 4608 for MP3 at 44100 Hz stereo, but 2
        // for G.711 mono.
        sourceBlock_ = std::uint32_t(frameSamples_) * channels_ * 2;
        // MP3 frames vary by the padding byte, so the + 1 covers the larger: 1152 * 16000 / 44100
        // + 1 = 418 at 128 kbit/s.
        if (fields_.tag == kTagMpegLayer3)
            maxPerBlock_ = catalogue::SamplesPerBlock(codecRecord) * fields_.avgBytesPerSec / fields_.samplesPerSec + 1;
        else if (fixedFrames_)
            maxPerBlock_ = fields_.blockAlign;
        else
            maxPerBlock_ = fields_.blockAlign; // one coded frame per sample frame
        // Two more blocks in the size answers leave room for frames the MP3 encoder holds back and
        // releases later.
        delayBlocks_ = fields_.tag == kTagMpegLayer3 ? 2 : 0;
        return true;
    }

    std::optional<std::uint32_t> DestinationSizeFor(std::uint32_t sourceBytes) const override
    {
        const std::uint64_t blocks = (std::uint64_t(sourceBytes) + sourceBlock_ - 1) / sourceBlock_ + delayBlocks_;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks * maxPerBlock_, 0xFFFFFFFFu));
    }

    std::optional<std::uint32_t> SourceSizeFor(std::uint32_t destinationBytes) const override
    {
        const std::uint64_t blocks = destinationBytes / maxPerBlock_;
        if (blocks <= delayBlocks_)
            return 0u;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>((blocks - delayBlocks_) * sourceBlock_, 0xFFFFFFFFu));
    }

protected:
    bool Process(const std::uint8_t* source, std::uint32_t bytes) override
    {
        const std::uint32_t frames = bytes / (channels_ * 2u);
        for (std::uint32_t at = 0; at < frames;) {
            const int n = static_cast<int>(std::min<std::uint32_t>(std::uint32_t(chunkSamples_), frames - at));
            if (!Send(source + std::size_t(at) * channels_ * 2, n, n))
                return false;
            at += std::uint32_t(n);
        }
        return true;
    }

    bool ProcessEnd(const std::uint8_t* source, std::uint32_t bytes) override
    {
        const std::uint32_t frames = bytes / (channels_ * 2u);
        // With frames of 320 samples, 1000 samples split into 960 for Process and 40 left over.
        // Those 40 are filled up to 320 when padLast_ is set and otherwise sent as a short frame.
        const std::uint32_t whole = fixedFrames_ ? frames / std::uint32_t(frameSamples_) * std::uint32_t(frameSamples_) : frames;
        if (whole > 0 && !Process(source, whole * channels_ * 2u))
            return false;
        const int rest = static_cast<int>(frames - whole);
        if (rest > 0 && !Send(source + std::size_t(whole) * channels_ * 2, rest, padLast_ ? frameSamples_ : rest))
            return false;
        // A null frame tells the encoder that no more audio comes. It then releases what it holds
        // and refuses further frames; the ended_ test in Convert keeps such frames away.
        if (avcodec_send_frame(c_.context, nullptr) < 0)
            return false;
        return Drain();
    }

private:
    // One frame of `samples` frames from the source, padded with silence to `frameSize`.
    bool Send(const std::uint8_t* source, int samples, int frameSize)
    {
        AVFrame* frame = c_.frame;
        // The frame's buffer is used again while its size stays the same; a short last frame needs
        // a new one. The encoder may still refer to the old samples, so av_frame_make_writable
        // must run before they are overwritten.
        if (frame->nb_samples != frameSize || frame->data[0] == nullptr) {
            av_frame_unref(frame);
            frame->nb_samples = frameSize;
            frame->format = c_.context->sample_fmt;
            frame->sample_rate = c_.context->sample_rate;
            if (av_channel_layout_copy(&frame->ch_layout, &c_.context->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
                return false;
        } else if (av_frame_make_writable(frame) < 0) {
            return false;
        }
        const auto* in = reinterpret_cast<const std::int16_t*>(source);
        if (planar_) {
            for (int ch = 0; ch < channels_; ++ch) {
                auto* out = reinterpret_cast<std::int16_t*>(frame->data[ch]);
                for (int i = 0; i < samples; ++i)
                    out[i] = in[i * channels_ + ch];
                std::fill(out + samples, out + frameSize, std::int16_t(0));
            }
        } else {
            std::memcpy(frame->data[0], in, std::size_t(samples) * channels_ * 2);
            std::memset(frame->data[0] + std::size_t(samples) * channels_ * 2, 0,
                        std::size_t(frameSize - samples) * channels_ * 2);
        }
        // Time stamps count sample frames, so each begins where the previous frame ended, padding
        // included.
        frame->pts = pts_;
        pts_ += frameSize;
        if (avcodec_send_frame(c_.context, frame) < 0)
            return false;
        // Emptying the encoder after each frame keeps the next avcodec_send_frame from being
        // refused with EAGAIN.
        return Drain();
    }

    bool Drain()
    {
        for (;;) {
            const int rc = avcodec_receive_packet(c_.context, c_.packet);
            // EAGAIN means that the encoder wants more input, EOF that the flush is complete;
            // neither is an error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            Emit(c_.packet->data, std::size_t(c_.packet->size));
            av_packet_unref(c_.packet);
        }
    }

    CodecContext c_;
    WaveFormatFields fields_;
    int channels_ = 1;
    bool planar_ = false;
    bool fixedFrames_ = false;
    bool padLast_ = false;
    int frameSamples_ = 1;
    int chunkSamples_ = 1;
    std::uint32_t maxPerBlock_ = 1;
    std::uint32_t delayBlocks_ = 0;
    std::int64_t pts_ = 0;
};

// ---------------------------------------------------------------------------------------------
// A codec to 16-bit PCM at the same rate and channel count.
class Decoder final : public BufferedCodecStream {
public:
    ~Decoder() override { av_parser_close(parser_); }

    bool Open(const FormatRecord& codecRecord, std::string* whyNot)
    {
        fields_ = WaveFormatFields::Of(codecRecord);
        channels_ = fields_.channels;
        const AVCodec* codec = FindDecoder(fields_.tag);
        if (codec == nullptr) {
            SetWhy(whyNot, "no decoder for the format is installed");
            return false;
        }
        c_.context = avcodec_alloc_context3(codec);
        c_.frame = av_frame_alloc();
        c_.packet = av_packet_alloc();
        if (c_.context == nullptr || c_.frame == nullptr || c_.packet == nullptr) {
            SetWhy(whyNot, "out of memory");
            return false;
        }
        AVCodecContext* ctx = c_.context;
        // Raw codec blocks do not tell rate, channels or block size, so the decoder gets them from
        // the record before it opens.
        ctx->sample_rate = int(fields_.samplesPerSec);
        av_channel_layout_default(&ctx->ch_layout, channels_);
        ctx->block_align = fields_.blockAlign;
        ctx->bits_per_coded_sample = fields_.bitsPerSample;
        const std::size_t extra = codecRecord.size() - 18;
        if (extra > 0 && fields_.tag != kTagMpegLayer3) {
            // libavcodec may read past the end of extradata, hence the zeroed padding. The context
            // owns the memory from here on and frees it.
            ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
            if (ctx->extradata == nullptr)
                return false;
            std::memcpy(ctx->extradata, codecRecord.data() + 18, extra);
            ctx->extradata_size = int(extra);
        }
        const int rc = avcodec_open2(ctx, codec, nullptr);
        if (rc < 0) {
            SetWhy(whyNot, std::string("the decoder ") + codec->name + " refuses the format: " + AvError(rc));
            return false;
        }
        // MP3 data may be cut at any byte, so the source block is 1 and a parser finds the frames.
        if (fields_.tag == kTagMpegLayer3) {
            parser_ = av_parser_init(AV_CODEC_ID_MP3);
            if (parser_ == nullptr) {
                SetWhy(whyNot, "no MPEG audio parser is installed");
                return false;
            }
            sourceBlock_ = 1;
            packetBytes_ = 4096;
            // At least 1, since the next line divides by it. At 44100 Hz stereo and 128 kbit/s a
            // frame is 417 bytes and yields 4608 bytes of PCM, about 11 per source byte.
            const std::uint32_t frameBytes = std::max<std::uint32_t>(
                1, catalogue::SamplesPerBlock(codecRecord) * fields_.avgBytesPerSec / fields_.samplesPerSec);
            outPerByte_ = double(catalogue::SamplesPerBlock(codecRecord)) * channels_ * 2 / frameBytes;
            // Room for three more frames, as the parser and decoder can deliver audio from bytes
            // of earlier calls.
            slackOut_ = 3 * catalogue::SamplesPerBlock(codecRecord) * channels_ * 2;
        } else {
            sourceBlock_ = fields_.blockAlign;
            // The block codecs' decoders take one block per packet; G.711 takes any whole frames.
            const bool g711 = fields_.tag == kTagALaw || fields_.tag == kTagMuLaw;
            const std::uint32_t blocksPerPacket = g711 ? std::max<std::uint32_t>(1, 4096 / fields_.blockAlign) : 1;
            packetBytes_ = blocksPerPacket * fields_.blockAlign;
            outPerByte_ = double(catalogue::SamplesPerBlock(codecRecord)) * channels_ * 2 / fields_.blockAlign;
            slackOut_ = 0;
        }
        return true;
    }

    std::optional<std::uint32_t> DestinationSizeFor(std::uint32_t sourceBytes) const override
    {
        // For IMA ADPCM mono with 256-byte blocks, 300 bytes count as 2 blocks, and 512 * 1010 /
        // 256 gives 2020 bytes.
        const std::uint64_t blocks = (std::uint64_t(sourceBytes) + sourceBlock_ - 1) / sourceBlock_;
        const double out = double(blocks * sourceBlock_) * outPerByte_ + slackOut_;
        return static_cast<std::uint32_t>(std::min<double>(out, 4294967295.0));
    }

    std::optional<std::uint32_t> SourceSizeFor(std::uint32_t destinationBytes) const override
    {
        if (destinationBytes <= slackOut_)
            return 0u;
        // Rounded down to whole blocks: in the same IMA case 2020 bytes allow 512 source bytes,
        // 2019 only 256.
        const auto blocks = static_cast<std::uint64_t>(double(destinationBytes - slackOut_) / outPerByte_) / sourceBlock_;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks * sourceBlock_, 0xFFFFFFFFu));
    }

protected:
    bool Process(const std::uint8_t* source, std::uint32_t bytes) override
    {
        for (std::uint32_t at = 0; at < bytes;) {
            const std::uint32_t n = std::min(packetBytes_, bytes - at);
            if (!Feed(source + at, n))
                return false;
            at += n;
        }
        return true;
    }

    bool ProcessEnd(const std::uint8_t* source, std::uint32_t bytes) override
    {
        // A partial block cannot be decoded; it is dropped.
        const std::uint32_t whole = bytes / sourceBlock_ * sourceBlock_;
        if (whole > 0 && !Process(source, whole))
            return false;
        // The order matters: the parser gives up its last frame first, then the null packet makes
        // the decoder release what it holds; after that packet the decoder takes no more.
        if (parser_ != nullptr && !Feed(nullptr, 0))
            return false;
        if (avcodec_send_packet(c_.context, nullptr) < 0)
            return false;
        return Drain();
    }

private:
    bool Feed(const std::uint8_t* data, std::uint32_t size)
    {
        if (parser_ == nullptr)
            return Decode(data, int(size));
        // The parser cuts frames out of the byte stream; a null input flushes its last frame.
        const bool flushing = data == nullptr;
        // One input can hold several frames or only part of one, so the loop goes on until all
        // bytes are used. When flushing there are no bytes to count, and it ends once the parser
        // returns no frame.
        do {
            std::uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser_, c_.context, &out, &outSize, data, int(size), AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            if (used < 0)
                return false;
            if (data != nullptr) {
                data += used;
                size -= std::uint32_t(used);
            }
            if (outSize > 0 && !Decode(out, outSize))
                return false;
            if (flushing && outSize == 0)
                break;
        } while (size > 0 || flushing);
        return true;
    }

    bool Decode(const std::uint8_t* data, int size)
    {
        // The copy is needed because decoders may read past the end of a packet; av_new_packet
        // adds the padding that a caller's buffer need not have.
        if (av_new_packet(c_.packet, size) < 0)
            return false;
        std::memcpy(c_.packet->data, data, std::size_t(size));
        const int rc = avcodec_send_packet(c_.context, c_.packet);
        av_packet_unref(c_.packet);
        // Data reported as invalid is passed over, so one such packet does not end the stream;
        // other errors do.
        if (rc < 0 && rc != AVERROR_INVALIDDATA)
            return false;
        return Drain();
    }

    bool Drain()
    {
        for (;;) {
            const int rc = avcodec_receive_frame(c_.context, c_.frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            AppendInterleaved16(*c_.frame, channels_, [this](std::size_t n) { return Reserve(n); });
            av_frame_unref(c_.frame);
        }
    }

    CodecContext c_;
    AVCodecParserContext* parser_ = nullptr;
    WaveFormatFields fields_;
    int channels_ = 1;
    std::uint32_t packetBytes_ = 4096;
    double outPerByte_ = 1;
    std::uint32_t slackOut_ = 0;
};

} // namespace

std::unique_ptr<CodecStream> OpenPcmConverter(const FormatRecord& source, const FormatRecord& destination,
                                              std::string* whyNot)
{
    // Owned by the smart pointer from the start, so a failed Open frees whatever it had set up.
    auto stream = std::make_unique<PcmConverter>();
    if (!stream->Open(source, destination, whyNot))
        return nullptr;
    return stream;
}

std::unique_ptr<CodecStream> OpenEncoder(const FormatRecord& pcm, const FormatRecord& codec, std::string* whyNot)
{
    auto stream = std::make_unique<Encoder>();
    if (!stream->Open(pcm, codec, whyNot))
        return nullptr;
    return stream;
}

std::unique_ptr<CodecStream> OpenDecoder(const FormatRecord& codec, const FormatRecord& pcm, std::string* whyNot)
{
    (void)pcm;
    // The output follows the codec record's rate and channels in 16 bits; pcm is not consulted and
    // must already describe that.
    auto stream = std::make_unique<Decoder>();
    if (!stream->Open(codec, whyNot))
        return nullptr;
    return stream;
}

} // namespace sorvane::acm::ffmpeg
