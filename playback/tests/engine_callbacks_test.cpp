// The callback objects the engine calls: which engine report raises which event, the buffering
// threshold, unset events, handlers that fail, and counted references.
#include <gtest/gtest.h>

#include "playback/KVRAdviseSink.h"
#include "playback/KVRAudioHook.h"
#include "playback/KVRRealAudioG2Play.h"
#include "support/FakeEngine.h"

using namespace sorvane;
using namespace sorvane::playtest;
using namespace rma;

namespace {

// Filled by the handlers from WiredSink. Only position and seek reports add to args, so the two
// vectors are not parallel: a stop adds to events alone.
struct Fired {
    std::vector<std::string> events;
    std::vector<std::pair<ULONG32, ULONG32>> args;
};

// The handlers keep a reference to f, so f must outlive the last report to the returned sink. The
// tests declare Fired before the sink, which destroys it after the sink.
RmaRef<TKVRAdviseSink> WiredSink(Fired& f)
{
    auto sink = TKVRAdviseSink::Create(nullptr);
    sink->OnPosLength = [&f](ULONG32 p, ULONG32 l) {
        f.events.push_back("PosLength");
        f.args.emplace_back(p, l);
        return PNR_OK;
    };
    sink->OnStop = [&f] {
        f.events.push_back("Stop");
        return PNR_OK;
    };
    sink->OnPostSeek = [&f](ULONG32 o, ULONG32 n) {
        f.events.push_back("PostSeek");
        f.args.emplace_back(o, n);
        return PNR_OK;
    };
    // A plain pointer on purpose: a counted reference held by the sink's own handler would form a
    // cycle, and the sink would never be freed.
    TKVRAdviseSink* self = sink.get();
    sink->OnBuffering = [&f, self](TKVRAdviseSink* sender) {
        // A wrong sender is noted under another text, so the comparison of events fails instead of
        // passing unnoticed.
        f.events.push_back(sender == self ? "Buffering" : "Buffering from another sender");
    };
    return sink;
}

// One engine report and the complete list of events it may raise. An empty list means that the
// report must stay silent.
struct SinkCase {
    const char* name;
    std::function<PN_RESULT(IRMAClientAdviseSink*)> report;
    std::vector<std::string> events;
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class AdviseSinkReports : public ::testing::TestWithParam<SinkCase> {};

TEST_P(AdviseSinkReports, RaiseTheirEventOnlyAndAnswerSuccess)
{
    Fired fired;
    auto sink = WiredSink(fired);
    EXPECT_EQ(GetParam().report(sink->Interface()), PNR_OK);
    // The whole list is compared, so an event raised twice or an additional one fails too.
    EXPECT_EQ(fired.events, GetParam().events);

    // Without events set the same report does nothing and does not fail.
    auto bare = TKVRAdviseSink::Create(nullptr);
    EXPECT_EQ(GetParam().report(bare->Interface()), PNR_OK);
}

// The buffering cases pin the threshold from both sides: 95 raises nothing, 96 raises the event,
// and 0 and 100 cover the ends of the range. The case names become part of the test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Reports, AdviseSinkReports,
    ::testing::Values(
        SinkCase{"position", [](IRMAClientAdviseSink* s) { return s->OnPosLength(1200, 3000); }, {"PosLength"}},
        SinkCase{"opened", [](IRMAClientAdviseSink* s) { return s->OnPresentationOpened(); }, {}},
        SinkCase{"closed", [](IRMAClientAdviseSink* s) { return s->OnPresentationClosed(); }, {}},
        SinkCase{"statistics", [](IRMAClientAdviseSink* s) { return s->OnStatisticsChanged(); }, {}},
        SinkCase{"pre_seek", [](IRMAClientAdviseSink* s) { return s->OnPreSeek(10, 20); }, {}},
        SinkCase{"post_seek", [](IRMAClientAdviseSink* s) { return s->OnPostSeek(10, 20); }, {"PostSeek"}},
        SinkCase{"stop", [](IRMAClientAdviseSink* s) { return s->OnStop(); }, {"Stop"}},
        SinkCase{"pause", [](IRMAClientAdviseSink* s) { return s->OnPause(100); }, {}},
        SinkCase{"begin", [](IRMAClientAdviseSink* s) { return s->OnBegin(100); }, {}},
        SinkCase{"buffering_0", [](IRMAClientAdviseSink* s) { return s->OnBuffering(0, 0); }, {}},
        SinkCase{"buffering_95", [](IRMAClientAdviseSink* s) { return s->OnBuffering(1, 95); }, {}},
        SinkCase{"buffering_96", [](IRMAClientAdviseSink* s) { return s->OnBuffering(1, 96); }, {"Buffering"}},
        SinkCase{"buffering_100", [](IRMAClientAdviseSink* s) { return s->OnBuffering(0, 100); }, {"Buffering"}},
        SinkCase{"contacting", [](IRMAClientAdviseSink* s) { return s->OnContacting("host"); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdviseSink, PassesTheArgumentsAndKeepsHandlerFailuresInside)
{
    Fired fired;
    auto sink = WiredSink(fired);
    sink->Interface()->OnPosLength(1200, 3000);
    sink->Interface()->OnPostSeek(500, 2500);
    // The two numbers of each pair differ, so swapped arguments would show up here.
    EXPECT_EQ(fired.args, (std::vector<std::pair<ULONG32, ULONG32>>{{1200, 3000}, {500, 2500}}));

    // The return type must be spelled out: a lambda that only throws deduces void and would not
    // convert to a handler that returns PN_RESULT. The exception must end inside the sink, and the
    // report still answers PNR_OK.
    sink->OnStop = []() -> PN_RESULT { throw std::runtime_error("handler failed"); };
    EXPECT_EQ(sink->Interface()->OnStop(), PNR_OK);
}

TEST(AdviseSink, RegistersWithAPlayerAndStaysUnregisteredWithoutOne)
{
    // Declared before the sinks and so destroyed after them; the player is still there when the
    // registered sink goes.
    FakeEngine engine;
    auto registered = TKVRAdviseSink::Create(static_cast<IRmaPlayer*>(&engine));
    EXPECT_TRUE(registered->Registered());
    auto alone = TKVRAdviseSink::Create(nullptr);
    EXPECT_FALSE(alone->Registered());

    void* unknown = nullptr;
    EXPECT_EQ(alone->Interface()->QueryInterface(IID_IRMAClientAdviseSink, &unknown), PNR_OK);
    EXPECT_EQ(unknown, alone->Interface());
    // Gives back the reference that the successful QueryInterface added. The sink lives on through
    // the reference held by alone.
    alone->Release();
    // The variable still holds the pointer from the first query, so the null check below proves
    // that a refused query clears it.
    EXPECT_EQ(alone->Interface()->QueryInterface(IID_IRMAAudioHook, &unknown), PNR_NOINTERFACE);
    EXPECT_EQ(unknown, nullptr);
}

TEST(AudioHook, HandsOnFormatAndBuffersAndLeavesTheOutputAlone)
{
    auto hook = TKVRAudioHook::Create();
    RMAAudioFormat seen{};
    std::vector<ULONG32> sizes;
    hook->OnInit = [&](RMAAudioFormat* f) { seen = *f; };
    hook->OnBuffer = [&](RMAAudioData* in, RMAAudioData*) { sizes.push_back(in->pData->GetSize()); };

    RMAAudioFormat format{2, 16, 44100, 17640};
    EXPECT_EQ(hook->Interface()->OnInit(&format), PNR_OK);
    EXPECT_EQ(seen.uChannels, 2);
    EXPECT_EQ(seen.ulSamplesPerSec, 44100u);

    // Four samples of two bytes each give the size of 8 expected below: GetSize counts bytes, not
    // samples.
    auto buffer = FakeBuffer::Samples({1, 2, 3, 4});
    RMAAudioData in{buffer.get(), 0, 0};
    // The output starts with no data and a time of 77, so a hook that filled in or copied anything
    // to these fields would be noticed.
    RMAAudioData out{nullptr, 77, 5};
    EXPECT_EQ(hook->Interface()->OnBuffer(&in, &out), PNR_OK);
    EXPECT_EQ(sizes, std::vector<ULONG32>{8});
    EXPECT_EQ(out.pData, nullptr);
    EXPECT_EQ(out.ulAudioTime, 77u);

    // A failing handler must not disturb the engine's audio path: the hook answers PNR_OK, just as
    // it does below with no handler set.
    hook->OnBuffer = [](RMAAudioData*, RMAAudioData*) { throw std::runtime_error("meter failed"); };
    EXPECT_EQ(hook->Interface()->OnBuffer(&in, &out), PNR_OK);
    auto bare = TKVRAudioHook::Create();
    EXPECT_EQ(bare->Interface()->OnBuffer(&in, &out), PNR_OK);
    EXPECT_EQ(bare->Interface()->OnInit(&format), PNR_OK);
}

TEST(StreamResponse, HoldsAReferenceToTheStreamForTheCallOnly)
{
    // A stream whose count the test can read.
    struct CountedStream final : IRMAStream {
        // Starts at one for the test's own reference. The object lives on the stack, so Release
        // only counts down and never deletes.
        int refs = 1;
        PN_RESULT QueryInterface(const RMAGUID&, void** o) override
        {
            *o = nullptr;
            return PNR_NOINTERFACE;
        }
        ULONG32 AddRef() override { return static_cast<ULONG32>(++refs); }
        ULONG32 Release() override { return static_cast<ULONG32>(--refs); }
        IRMAValues* GetHeader() override { return nullptr; }
    } stream;

    auto response = TKVRRaAudioStreamResponse::Create();
    int during = 0;
    response->OnStream = [&](IRMAStream* s) {
        during = static_cast<CountedStream*>(s)->refs;
        return PNR_OK;
    };
    EXPECT_EQ(response->Interface()->OnStream(&stream), PNR_OK);
    // One reference is the test's own and the second is held by the response while the handler
    // runs. After the call the count must be back at 1.
    EXPECT_EQ(during, 2);
    EXPECT_EQ(stream.refs, 1);

    response->OnStream = [](IRMAStream*) -> PN_RESULT { throw std::runtime_error("handler failed"); };
    // Unlike the sink and the hook, the response passes a handler's exception on as PNR_FAIL. The
    // count checked next shows that the reference is given back on this path too.
    EXPECT_EQ(response->Interface()->OnStream(&stream), PNR_FAIL);
    EXPECT_EQ(stream.refs, 1);
}

} // namespace
