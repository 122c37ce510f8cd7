/*
 * Tests how TuloModel reads handshake replies into its fields and maps model type names to
 * two-letter codes. The replies helper builds a full reply map in which only hello, sd and
 * firmware vary. The errorOf helper turns a thrown std::runtime_error into its message so the
 * error text can be compared.
 */
#include "connection/TuloModel.h"

#include <gtest/gtest.h>

using tulo::TuloModel;

// The other replies are fixed at known numbers (version 4, size 16, quadState 3, quad 2), which
// are checked in NumbersUseTheLeadingDecimalDigits.
static TuloModel::HandshakeInfo replies (juce::String hello, juce::String sd = "1", juce::String firmware = "7")
{
    return { { "hello", hello }, { "firmware", firmware }, { "version", "4" }, { "sd", sd },
             { "size", "16" }, { "quadState", "3" }, { "quad", "2" } };
}

// Only std::runtime_error is caught; any other exception escapes and fails the test. A call that
// returns normally gives "no error".
static std::string errorOf (std::function<void()> f)
{
    try { f(); }
    catch (const std::runtime_error& e) { return e.what(); }
    return "no error";
}

TEST (TuloModel, TypeIsTheHelloReplyUpToItsFirstUnderscore)
{
    struct Case { const char* hello; const char* type; };
    // "_kick" gives an empty type because the underscore comes first.
    const Case cases[] = { { "kick", "kick" }, { "snare_v7_x", "snare" }, { "_kick", "" }, { "", "" } };

    for (const auto& c : cases)
    {
        TuloModel m;
        m.setHandshakeInfo (replies (c.hello));
        EXPECT_EQ (m.type, c.type) << c.hello;
    }
}

TEST (TuloModel, NumbersUseTheLeadingDecimalDigits)
{
    struct Case { const char* text; int value; };
    // Leading spaces are skipped and a sign is read, then parsing stops at the first non-digit; a
    // text that starts with a letter, such as "v7", reads as 0.
    const Case cases[] = { { "7", 7 }, { "  6", 6 }, { "5abc", 5 }, { "-3", -3 }, { "+4", 4 }, { "v7", 0 }, { "", 0 } };

    for (const auto& c : cases)
        EXPECT_EQ (TuloModel::integerValue (c.text), c.value) << c.text;

    TuloModel m;
    m.setHandshakeInfo (replies ("hihat_x", "1", " 6 beta"));
    EXPECT_EQ (m.firmware, 6);
    EXPECT_EQ (m.version, 4);
    EXPECT_EQ (m.size, 16);
    EXPECT_EQ (m.quadState, 3);
    EXPECT_EQ (m.quad, 2);
}

TEST (TuloModel, SdCardOnlyWhenTheIntegerIsOne)
{
    struct Case { const char* text; bool sd; };
    // "1x" still counts, since only the leading integer is read.
    const Case cases[] = { { "1", true }, { " 1", true }, { "1x", true }, { "2", false }, { "yes", false }, { "0", false } };

    for (const auto& c : cases)
    {
        TuloModel m;
        m.setHandshakeInfo (replies ("kick", c.text));
        EXPECT_EQ (m.sd, c.sd) << c.text;
    }
}

TEST (TuloModel, MissingReplyReadsAsEmpty)
{
    TuloModel m;
    auto info = replies ("clap");
    info.erase ("firmware");
    // Keys match case-sensitively, so "Firmware" is not found and firmware reads as 0.
    info["Firmware"] = "7";
    m.setHandshakeInfo (info);

    EXPECT_EQ (m.type, "clap");
    EXPECT_EQ (m.firmware, 0);
}

TEST (TuloModel, TypeCodeAcceptsNamesOnly)
{
    TuloModel m;
    EXPECT_EQ (errorOf ([&] { m.getTypeCode(); }), "Model Type is not yet set");

    m.type = "CLAP";
    // Names match in any case, but a code such as "cp" is refused here, unlike in typeCodeFor.
    EXPECT_EQ (m.getTypeCode(), "CP");

    m.type = "cp";
    EXPECT_EQ (errorOf ([&] { m.getTypeCode(); }), "Unknown model type. cp");

    // A hello that starts with an underscore leaves the type empty, which gives the same error as
    // an unset type.
    m.setHandshakeInfo (replies ("_kick"));
    EXPECT_EQ (errorOf ([&] { m.getTypeCode(); }), "Model Type is not yet set");
}

TEST (TuloModel, TypeCodeForAcceptsNamesAndCodesInAnyCase)
{
    const std::pair<const char*, const char*> cases[] = {
        { "kick", "BD" }, { "SNARE", "SN" }, { "HiHat", "HH" }, { "clap", "CP" }, { "tazza", "TZ" },
        { "bd", "BD" }, { "Sn", "SN" }, { "cp", "CP" }, { "TZ", "TZ" }
    };

    for (const auto& [text, code] : cases)
        EXPECT_EQ (TuloModel::typeCodeFor (text), code) << text;

    EXPECT_EQ (errorOf ([] { TuloModel::typeCodeFor ("cowbell"); }), "Unknown model type. cowbell");
    // The message appends the text exactly as given, so an empty input leaves the trailing space.
    EXPECT_EQ (errorOf ([] { TuloModel::typeCodeFor (""); }), "Unknown model type. ");
}
