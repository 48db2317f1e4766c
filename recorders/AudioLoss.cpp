/*
 * Joins several losses into one record and turns a record into the sentence for the log and the
 * operator. Merge sums the amounts and keeps each cause flag once set, so DescribeLoss can name
 * several causes behind one total.
 */
#include "recorders/AudioLoss.h"

#include "recorders/RecorderLog.h"

namespace sorvane {

void TAudioLoss::Merge(const TAudioLoss& other)
{
    if (!other.Any())
        return;
    // An empty record holds the clock's epoch as its start, which would win the comparison, so the
    // first real loss sets it outright. This must run before the sums below make Any() true.
    if (!Any() || other.since < since)
        since = other.since;
    lostMs += other.lostMs;
    buffers += other.buffers;
    overflows += other.overflows;
    encoderBehind = encoderBehind || other.encoderBehind;
    deviceDropped = deviceDropped || other.deviceDropped;
    deviceLost = deviceLost || other.deviceLost;
    deviceShort = deviceShort || other.deviceShort;
    deviceStalled = deviceStalled || other.deviceStalled;
    ongoing = ongoing || other.ongoing;
    filled = filled || other.filled;
}

std::string DescribeLoss(const TAudioLoss& loss)
{
    std::string text;
    // An ongoing loss has no final length, so any amounts in it are left out.
    if (loss.ongoing) {
        text = "audio";
    } else if (loss.lostMs != 0 || loss.buffers != 0) {
        text = std::to_string(loss.lostMs) + " ms of audio";
        if (loss.buffers != 0)
            text += " (" + std::to_string(loss.buffers) + (loss.buffers == 1 ? " buffer)" : " buffers)");
    }
    if (loss.overflows != 0) {
        if (!text.empty())
            text += " and ";
        text += std::to_string(loss.overflows) + (loss.overflows == 1 ? " overrun" : " overruns") +
                " of unknown length reported by the audio system";
    }
    text += " from " + LocalTimeText(loss.since) + (loss.ongoing ? " on" : "");
    std::string causes;
    auto add = [&](bool present, const char* cause) {
        if (!present)
            return;
        // A colon opens the list and semicolons part the rest, as in ": the encoder fell behind;
        // the audio device was lost".
        causes += causes.empty() ? ": " : "; ";
        causes += cause;
    };
    add(loss.encoderBehind, "the encoder fell behind");
    add(loss.deviceDropped, "the audio device's buffers overflowed");
    add(loss.deviceLost, "the audio device was lost");
    add(loss.deviceStalled, "the audio device delivered nothing");
    add(loss.deviceShort, "the audio system delivered less audio than the time that passed");
    add(loss.ongoing, "it is opened again every few seconds");
    add(loss.filled, "the gap is filled with silence, so the file's times stay right");
    return text + causes;
}

} // namespace sorvane
