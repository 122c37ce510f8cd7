/*
 * Tests for checkVcvPlugin and requestVcvModules. checkVcvPlugin sets two flags, whether the
 * plugin is installed and whether the offer has expired, from the Rack folder and a given date.
 * requestVcvModules posts a form to an endpoint read from the environment; here the endpoint is a
 * LocalHttpServer that answers with a set reply. The fixture sets the key variable for every test,
 * and afterwards clears both variables and deletes the Rack folder. Results from the model's
 * observable are collected in order, and each one is checked to arrive on the message thread.
 */
#include "LogWatcher.h"
#include "LocalHttpServer.h"
#include "RackFixture.h"

#include <cstdlib>

namespace
{

// Created by some cases and deleted recursively by the fixture's destructor.
juce::File getRackFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Rack");
}

// A check case: whether the Rack folder exists, what stands at the plugin path, the year of the
// date passed in, and the two flags expected.
struct CheckCase
{
    const char* name;
    bool rack;
    const char* plugin;   // "", "folder" or "file"
    int year;
    bool installed;
    bool expired;
};

// Gives each parameter its case name in the test output.
void PrintTo (const CheckCase& c, std::ostream* os) { *os << c.name; }

// In these cases only the year decides expiry: 2021 and 2022 are not expired, 2023 and later are,
// and an installed plugin does not change this (2030 with the folder still expires).
const CheckCase checkCases[] = {
    { "NoRack2022", false, "", 2022, false, false },
    { "NoRack2023", false, "", 2023, false, true },
    { "RackWithoutPlugin2021", true, "", 2021, false, false },
    { "RackWithoutPlugin2024", true, "", 2024, false, true },
    { "PluginFolder2022", true, "folder", 2022, true, false },
    { "PluginFile2022", true, "file", 2022, true, false },
    { "PluginFolder2030", true, "folder", 2030, true, true },
};

struct ReplyCase
{
    const char* name;
    juce::String reply;
    bool accepted;
};

void PrintTo (const ReplyCase& c, std::ostream* os) { *os << c.name; }

// A reply is accepted when it contains "ok" in any case, anywhere in the text; the last reply,
// 300002 characters long, is refused even though it contains "ok".
const ReplyCase replyCases[] = {
    { "Capitals", "OK", true },
    { "WithLineFeed", "ok\n", true },
    { "InsideALongerWord", "Looking good", true },
    { "MixedCaseInsideAWord", "brOKen", true },
    { "WithoutTheLetters", "fail", false },
    { "Empty", "", false },
    { "LongerThanTheBuffer", juce::String::repeatedString ("ok", 150001), false },
};

/** The fields of a form body; a field without "=" has an empty value. */
void readForm (const juce::String& body, juce::StringArray& names, juce::StringArray& values)
{
    // Splits on "&" only; a field with no "=" gives the whole field as its name. Values are
    // unescaped, names are not.
    for (const auto& field : juce::StringArray::fromTokens (body, "&", {}))
    {
        names.add (field.upToFirstOccurrenceOf ("=", false, false));
        values.add (juce::URL::removeEscapeChars (field.fromFirstOccurrenceOf ("=", false, false)));
    }
}

} // namespace

class VcvRequest : public RackFixture
{
protected:
    VcvRequest()
    {
        // Set for every test of this fixture; the destructor removes it.
        setenv ("TULO_VCV_KEY", "abcdefghijklmnopqrstuvw", 1);
    }

    ~VcvRequest() override
    {
        // Both variables are removed so that no later test sees them; the Rack folder is deleted
        // along with whatever a case made in it.
        unsetenv ("TULO_VCV_ENDPOINT");
        unsetenv ("TULO_VCV_KEY");
        getRackFolder().deleteRecursively();
    }

    void makeActions()
    {
        actions = std::make_unique<tulo::Actions>();
        actions->appModel.getVcvResultObservable().subscribe ([this] (bool accepted)
        {
            // The request runs on its own thread, but the result must be delivered on the message
            // thread.
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            results.push_back (accepted);
        });
    }

    void useServer (const LocalHttpServer& server)
    {
        // Points the program at the local server through the environment; this has to be set
        // before the request is made.
        setenv ("TULO_VCV_ENDPOINT", server.getAddress().toRawUTF8(), 1);
    }

    std::vector<bool> results;
};

class VcvOfferCheck : public VcvRequest, public testing::WithParamInterface<CheckCase> {};

TEST_P (VcvOfferCheck, FollowsThePluginFolderAndTheYear)
{
    const auto& c = GetParam();

    if (c.rack)
        getRackFolder().createDirectory();

    // A folder or a plain file at this path both count as installed.
    const auto plugin = getRackFolder().getChildFile ("plugins-v1/Tulo-Vovuzuv");

    if (juce::String (c.plugin) == "folder")
        plugin.createDirectory();
    else if (juce::String (c.plugin) == "file")
        plugin.create();

    makeActions();
    // A fixed day in the middle of the case's year, so that only the year varies.
    actions->checkVcvPlugin (juce::Time (c.year, 5, 15, 12, 0));

    EXPECT_EQ (actions->appModel.vcvPluginInstalled, c.installed);
    EXPECT_EQ (actions->appModel.vcvOfferExpired, c.expired);
}

INSTANTIATE_TEST_SUITE_P (Cases, VcvOfferCheck, testing::ValuesIn (checkCases),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST_F (VcvRequest, PostsTheFormFieldsInOrderAsAForm)
{
    LocalHttpServer server ("ok");
    useServer (server);
    makeActions();
    // B2 is inserted first, yet the devices field below lists A1 first: the field follows the
    // map's order, not the order of insertion.
    actions->appModel.knownDevices["B2"] = "kick";
    actions->appModel.knownDevices["A1"] = "snare";

    actions->requestVcvModules ("jo doe+x&y@example.org");

    ASSERT_TRUE (pumpUntil ([&] { return ! results.empty(); }));
    EXPECT_EQ (results, std::vector<bool> { true });

    const auto head = server.getLastHead();
    EXPECT_TRUE (head.startsWith ("POST /collect/kestrin_vcv.php ")) << head;
    EXPECT_TRUE (head.containsIgnoreCase ("Content-Type: application/x-www-form-urlencoded")) << head;

    const auto body = server.getLastBody();
    // The email's blank is encoded, so the body holds no raw space.
    EXPECT_FALSE (body.containsChar (' '));

    juce::StringArray names, values;
    readForm (body, names, values);

    // The fields arrive in the order email, devices, key.
    EXPECT_EQ (names, juce::StringArray ({ "email", "devices", "key" }));
    // The devices field has one "serial:type" line per known board, each ending with a line feed;
    // the email comes back whole after unescaping, "&" and "+" included.
    EXPECT_EQ (values, juce::StringArray ({ "jo doe+x&y@example.org", "A1:snare\nB2:kick\n", "abcdefghijklmnopqrstuvw" }));
}

TEST_F (VcvRequest, WithNoKnownBoardsTheDevicesFieldIsEmpty)
{
    LocalHttpServer server ("ok");
    useServer (server);
    makeActions();

    actions->requestVcvModules ("a@b.c");

    ASSERT_TRUE (pumpUntil ([&] { return ! results.empty(); }));
    juce::StringArray names, values;
    readForm (server.getLastBody(), names, values);

    EXPECT_EQ (names, juce::StringArray ({ "email", "devices", "key" }));
    // With no known boards the devices field is still sent, but empty.
    EXPECT_EQ (values[1], juce::String());
}

class VcvReply : public VcvRequest, public testing::WithParamInterface<ReplyCase> {};

TEST_P (VcvReply, IsAcceptedWhenItHoldsOkInAnyCase)
{
    LocalHttpServer server (GetParam().reply);
    useServer (server);
    makeActions();

    actions->requestVcvModules ("a@b.c");

    ASSERT_TRUE (pumpUntil ([&] { return ! results.empty(); }));
    EXPECT_EQ (results, std::vector<bool> { GetParam().accepted });
}

INSTANTIATE_TEST_SUITE_P (Replies, VcvReply, testing::ValuesIn (replyCases),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST_F (VcvRequest, AReplyThatIsNotUtf8IsReadSafely)
{
    // Bytes that are not valid UTF-8.
    const unsigned char bytes[] = { 0xff, 0x5b };
    LocalHttpServer server (juce::MemoryBlock (bytes, sizeof (bytes)));
    useServer (server);
    makeActions();

    actions->requestVcvModules ("a@b.c");

    ASSERT_TRUE (pumpUntil ([&] { return ! results.empty(); }));
    EXPECT_EQ (results, std::vector<bool> { false });
    // The response is kept as two characters of text, and because it does not contain "ok" the
    // result is false.
    EXPECT_EQ (actions->vcvPostRequest.response, juce::String (juce::CharPointer_UTF8 ("\xc3\xbf[")));
}

TEST_F (VcvRequest, WithNoAddressTheRequestFailsAsUnanswered)
{
    // With no environment variable set, the endpoint comes from the build; if the build has one,
    // this test cannot reach the case with no address.
    if (tulo::Actions::getVcvEndpoint().isNotEmpty())
        GTEST_SKIP() << "this build carries an endpoint address";

    makeActions();
    actions->requestVcvModules ("a@b.c");

    ASSERT_TRUE (pumpUntil ([&] { return ! results.empty(); }));
    EXPECT_EQ (results, std::vector<bool> { false });
}

TEST_F (VcvRequest, ASecondRequestInFlightIsRefusedAndShutDownEndsAnUnansweredOne)
{
    // With false as its second argument the server leaves the request in flight: the request
    // thread is still running below.
    LocalHttpServer server ("ok", false);
    useServer (server);
    makeActions();
    const tulo::test::LogWatcher log;

    actions->requestVcvModules ("first@b.c");
    ASSERT_TRUE (pumpUntil ([&] { return server.getRequestCount() == 1; }));
    // Made while the first request is in flight, so it is refused with one log line and never
    // sent.
    actions->requestVcvModules ("second@b.c");

    EXPECT_EQ (log.countLinesStartingWith ("Actions::VCV request already in flight"), 1);
    EXPECT_TRUE (actions->vcvPostRequest.isThreadRunning());

    // Bounded by 10000 ms; true only when the thread ended by itself within it.
    EXPECT_TRUE (actions->vcvPostRequest.stop());
    // The program is ended after its thread has stopped; the pump gives any late request time to
    // arrive, and the count stays at 1.
    actions.reset();
    pump (50);
    EXPECT_EQ (server.getRequestCount(), 1);
    // The body is that of the first request, with "@" percent-encoded.
    EXPECT_TRUE (server.getLastBody().contains ("first%40b.c"));
}
