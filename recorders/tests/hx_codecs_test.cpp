/*
 * Runs the Helix codec catalogue TKVRHxCodecs against a fake SDK and checks the list it builds,
 * the names it shows, its lookups, its codec file search and its errors. The fixture creates the
 * fake, takes a class factory from it and hands the catalogue that factory, a beep counter and a
 * registry reader. A test then sets the flavours the fake will enumerate, calls ReadCodecs and
 * queries the result by index, name or bit rate; queries made before a read throw. Tests that
 * change the flavours or the registry value read again before they look at the outcome.
 */
#include "recorders/KVRHxCodecs.h"
#include "recorders/tests/support/FakeHelixSdk.h"
#include "recorders/tests/support/RmFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sorvane {
namespace {

using namespace helix;
using testing::FakeFlavour;
using testing::FakeHelixSdk;
using testing::TempFolder;

// The signed cast matters: the messages print the result code as a signed number, and without the
// cast this would be 2147500037.
const std::string kFailCode = std::to_string(static_cast<std::int32_t>(0x80004005u)); // -2147467259

class CodecsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk = FakeHelixSdk::Create();
        ASSERT_EQ(sdk->CreateJobFactory(factory.put()), HXR_OK);
        codecs.SetClassFactory(factory.get());
        codecs.SetAlerts(THelixAlerts{[this] { ++beeps; }, {}});
        // Answers for one key only, so a catalogue that asked for another key would get no folder
        // and the folder test would fail.
        codecs.SetRegistryReader([this](const std::string& key) -> std::optional<std::string> {
            if (key != kCodecsRegistryKey)
                return std::nullopt;
            // Read through the captured fixture at call time, so a test can change registryValue
            // between two reads without installing a new reader.
            return registryValue;
        });
    }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (int i = 0; i < codecs.FlavourCount(); ++i) {
            TCodecInfo info;
            codecs.GetCodecInfo(i, info);
            names.push_back(info.displayName);
        }
        return names;
    }

    // Sets just the three values most tests care about; the rest keep the FakeFlavour defaults,
    // and a test that needs others changes the returned copy.
    static FakeFlavour F(std::string codec, std::string longName, std::uint32_t bitRate = 64000)
    {
        FakeFlavour f;
        f.codecName = std::move(codec);
        f.longName = std::move(longName);
        f.bitRate = bitRate;
        return f;
    }

    // Members are destroyed in reverse order, so the catalogue goes before the factory it was
    // given, and the factory before the SDK that made it.
    std::shared_ptr<FakeHelixSdk> sdk;
    HXPtr<IHXTClassFactory> factory;
    TKVRHxCodecs codecs;
    int beeps = 0;
    std::optional<std::string> registryValue;
};

// A repeat is judged against the last kept name, not against the whole list. "A" is kept, its
// repeats are dropped even with a left-out AAC entry between them, and "A" returns once "Mono" has
// been kept, which gives A, Mono, A.
TEST_F(CodecsTest, ListKeepsEncoderOrderAndDropsRepeatsAndAac)
{
    FakeFlavour skipped = F("dnet", "skipped");
    // The result belongs to this one entry: the enumeration has to go on past it, or "Mono" would
    // be missing from the list.
    skipped.enumResult = HXR_FALSE;
    FakeFlavour mono = F("dnet", "Mono");
    mono.channelFormat = kChannelFormatMono;
    mono.sampleRate = 22050;
    mono.flavor = 9;
    sdk->SetFlavours({
        F("dnet", "A"),
        F("dnet", "A"),        // repeat of the last kept: dropped
        F("raac", "B"),        // AAC left out: dropped, and not the last name
        F("dnet", "A"),        // still a repeat of "A": dropped
        skipped,               // the enumerator skips it
        mono,
        F("dnet", "A"),        // "A" again after another entry: kept
        F("racp", "C"),        // dropped too
    });
    ASSERT_TRUE(codecs.ReadCodecs());
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "Mono", "A"}));
    TCodecInfo info;
    // Index 1 is the position in the kept list, not in the enumerated one, where "Mono" stands
    // sixth.
    codecs.GetCodecInfo(1, info);
    EXPECT_EQ(info.codecName, "dnet");
    EXPECT_EQ(info.channels, 1u);
    EXPECT_EQ(info.audioSampleRate, 22050u);
    EXPECT_EQ(info.codecFlavor, 9u);
    EXPECT_EQ(info.avgBitrate, 64000u);
    EXPECT_EQ(info.CodecFamilyID, 7u);
    codecs.GetCodecInfo(0, info);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(beeps, 0);
}

// Both AAC codecs pass the filter, but the name suffix is for "raac" alone: "racp" keeps its long
// name as it is.
TEST_F(CodecsTest, AacFlavoursAreListedWhenIncluded)
{
    sdk->SetFlavours({F("raac", "B"), F("racp", "C")});
    codecs.SetIncludeAAC(true);
    ASSERT_TRUE(codecs.ReadCodecs());
    EXPECT_EQ(Names(), (std::vector<std::string>{"B (AAC)", "C"}));
}

// For "sipr", a name without "voice" in any letter case gets "Voice " inserted behind the first
// "ps ". If "ps " is not found, the insertion lands after the second character, so "16 KBPS
// Wideband" splits behind "16" and keeps its own space as well; a name shorter than that, such as
// "X", gets it at the end.
TEST(CodecDisplayName, RulesPerCodec)
{
    struct Case {
        const char* codec;
        const char* longName;
        const char* shown;
    } const cases[] = {
        {"atrc", "132 Kbps Stereo", "132 Kbps Stereo (ATRAC3)"},
        {"raac", "64 Kbps", "64 Kbps (AAC)"},
        {"sipr", "16 Kbps Music - Wideband", "16 Kbps Voice Music - Wideband"},
        {"sipr", "5 Kbps voice", "5 Kbps voice"},
        {"sipr", "8 KBPS VoIcE", "8 KBPS VoIcE"},
        {"sipr", "16 KBPS Wideband", "16Voice  KBPS Wideband"}, // no "ps " (case counts)
        {"sipr", "X", "XVoice "},
        {"SIPR", "16 Kbps Music", "16 Kbps Music"},             // codec names compare exactly
        {"dnet", "64 Kbps Stereo Music - AC-3", "64 Kbps Stereo Music - AC-3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TKVRHxCodecs::DisplayNameFor(c.codec, c.longName), c.shown) << c.codec << " " << c.longName;
}

// A music flavour needs "music" in its name, in any case, and a bit rate less than 1000 from the
// one asked for. For 16000, index 0 matches the rate but is no music, index 1 is 1000 away, and
// indexes 2 and 3 are both 999 away, so the lower index wins.
TEST_F(CodecsTest, LookupsByNameAndMusicBitRate)
{
    sdk->SetFlavours({F("dnet", "Voice 16", 16000), F("dnet", "17 Music", 17000), F("dnet", "15 mUsIc", 15001),
                      F("dnet", "16999 music", 16999)});
    ASSERT_TRUE(codecs.ReadCodecs());
    EXPECT_EQ(codecs.FindMusicFlavour(16000), 2);
    EXPECT_EQ(codecs.FindMusicFlavour(17500), 1);
    EXPECT_EQ(codecs.FindMusicFlavour(18000), -1); // 17000 is exactly 1000 away, 16999 more
    EXPECT_EQ(codecs.FindMusicFlavour(40000), -1);
    EXPECT_EQ(codecs.FindByDisplayName("17 MUSIC"), 1);
    EXPECT_EQ(codecs.FindByDisplayName("voice 16"), 0);
    // The whole name has to match; a leading part of "Voice 16" is not enough.
    EXPECT_EQ(codecs.FindByDisplayName("voice 1"), -1);

    sdk->SetFlavours({F("dnet", "17 Music", 17000), F("dnet", "16999 music", 16999)});
    ASSERT_TRUE(codecs.ReadCodecs());
    EXPECT_EQ(codecs.FindMusicFlavour(16000), 1); // a difference of exactly 1000 is not taken
}

TEST_F(CodecsTest, BadIndexGivesUnknownNamesAndKeepsOtherFields)
{
    ASSERT_TRUE(codecs.ReadCodecs());
    // These are the two values just outside the valid range 0 to FlavourCount() - 1.
    for (int index : {-1, codecs.FlavourCount()}) {
        TCodecInfo info;
        info.avgBitrate = 1234;
        info.codecFlavor = 77;
        codecs.GetCodecInfo(index, info);
        EXPECT_EQ(info.codecName, "Unknown Codec Index");
        EXPECT_EQ(info.displayName, "Unknown Codec Index");
        EXPECT_EQ(info.avgBitrate, 1234u);
        EXPECT_EQ(info.codecFlavor, 77u);
    }
}

// No ReadCodecs here, so each query must throw instead of returning -1 or an empty answer, and
// must beep once: four calls, four beeps.
TEST_F(CodecsTest, CallsBeforeReadingRaiseTheNotInitialisedText)
{
    const std::string text = "KVRHxCodecs Error -\r\rKVRHxCodecs not initialised!\r\rResult Code =   " + kFailCode;
    TCodecInfo info;
    std::vector<std::function<void()>> calls = {
        [&] { codecs.GetCodecInfo(0, info); },
        [&] { codecs.FindByDisplayName("x"); },
        [&] { codecs.FindMusicFlavour(16000); },
        [&] { codecs.CodecFilePresent("dnet"); },
    };
    for (auto& call : calls) {
        try {
            call();
            // Reached only if the call returned. It records the failure without throwing, so the
            // remaining calls are still tried.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
    EXPECT_EQ(beeps, 4);
}

// One catalogue goes through the whole table, so each round also shows that the failed read before
// it left nothing that changes the next error.
TEST_F(CodecsTest, EveryFailingStepRaisesItsTextAndBeeps)
{
    struct Case {
        const char* label;
        const char* message;
    } const cases[] = {
        {"Factory.CreateInstance(CodecInfoManager)", "Could not create CodecInfoManager Unknown object."},
        {"CodecInfoManager.QueryInterface(CodecInfoManager)", "Could not create CodecInfoManager object."},
        {"Factory.CreateInstance(PropertyBag)", "Could not create audio query PropertyBag."},
        {"CodecInfoManager.GetCodecInfoEnum", "Could not create CodecInfo Enumerator."},
        {"CodecInfoEnum.GetPropertyBagAt", "Could not create CodecInfo PropertyBag."},
        {"CodecInfo.GetPropertyBag(CodecSpecificInfo)", "Could not get CodecSpecInfo PropertyBag."},
    };
    for (const auto& c : cases) {
        // Drops the failure of the previous round; otherwise an earlier step could fail first and
        // hide the one under test.
        sdk->ClearFailures();
        sdk->FailOn(c.label, HXR_INVALID_PROPERTY);
        beeps = 0;
        try {
            codecs.ReadCodecs();
            ADD_FAILURE() << c.label << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), std::string("KVRHxCodecs Error -\r\r") + c.message + "\r\rResult Code =   " +
                                    std::to_string(HXR_INVALID_PROPERTY))
                << c.label;
        }
        EXPECT_EQ(beeps, 1) << c.label;
        EXPECT_FALSE(codecs.Initialised()) << c.label;
    }
    // A later read without failures succeeds.
    sdk->ClearFailures();
    EXPECT_TRUE(codecs.ReadCodecs());
}

TEST_F(CodecsTest, NoUsableFlavourAndNoFactoryFail)
{
    const std::string none = "KVRHxCodecs Error -\r\rCannot find any RealNetworks audio codecs on this computer.\r\r"
                             "Result Code =   " + kFailCode;
    sdk->SetFlavours({});
    try {
        codecs.ReadCodecs();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), none);
    }
    // The enumerator does deliver an entry this time, but AAC is left out by default, so the list
    // ends up as empty as with no flavours and the error is the same.
    sdk->SetFlavours({F("raac", "only AAC")});
    try {
        codecs.ReadCodecs();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), none);
    }
    // A catalogue without factory, alerts or registry reader: the missing factory must be reported
    // as an error and not be used.
    TKVRHxCodecs bare;
    try {
        bare.ReadCodecs();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "KVRHxCodecs Error -\r\rClassFactory for KVRHxCodecs was nil!\r\rResult Code =   " + kFailCode);
    }
}

// The search takes the file-name part of the codec name, cuts it to four characters and looks for
// a file whose name starts with them, ignoring case and whatever follows. "dnet" therefore finds
// dnet3260.codec, and "racp" is looked up as "RAAC" and finds raac.so.
TEST_F(CodecsTest, CodecFileSearchInTheRegistryFolder)
{
    TempFolder dir;
    std::ofstream(dir.file("dnet3260.codec")) << "x";
    std::ofstream(dir.file("raac.so")) << "x";
    std::filesystem::create_directory(dir.file("sipr-folder"));
    registryValue = dir.path() + "/";
    ASSERT_TRUE(codecs.ReadCodecs());
    EXPECT_EQ(codecs.CodecFolder(), dir.path() + "/");
    EXPECT_TRUE(codecs.CodecFilePresent("dnet"));
    EXPECT_TRUE(codecs.CodecFilePresent("DNET"));
    EXPECT_TRUE(codecs.CodecFilePresent("racp"));              // looks for "RAAC"
    EXPECT_TRUE(codecs.CodecFilePresent("/some/where/raacxyz")); // file-name part, first four
    EXPECT_FALSE(codecs.CodecFilePresent("sipr"));             // folders are not files
    EXPECT_FALSE(codecs.CodecFilePresent("atrc"));

    // A registry value that names no existing folder counts like a missing value: the read still
    // succeeds and the folder is empty.
    registryValue = dir.file("not-there");
    ASSERT_TRUE(codecs.ReadCodecs());
    EXPECT_EQ(codecs.CodecFolder(), "");
    registryValue.reset();
    ASSERT_TRUE(codecs.ReadCodecs());
    EXPECT_EQ(codecs.CodecFolder(), "");
}

// ReadCodecs creates an info manager, an enumerator and property bags; they must be gone when it
// returns, since the catalogue keeps plain copies of what it read.
TEST_F(CodecsTest, ObjectsAreReleased)
{
    ASSERT_TRUE(codecs.ReadCodecs());
    // What stays alive is the factory the test and the catalogue hold.
    EXPECT_EQ(sdk->LiveObjects(), 1);
}

} // namespace
} // namespace sorvane
