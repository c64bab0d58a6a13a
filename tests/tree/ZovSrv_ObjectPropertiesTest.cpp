// Properties of served objects: setting with compare, clamp and notify, the
// built-in properties, the property set and the main-thread check.

#include "TreeTestSupport.h"
#include "support/HasErrorKey.h"
#include "support/AssertRecorder.h"

#include "tree/ZovSrv_Parameters.h"

#include <thread>

using namespace treetest;

namespace {

// Checks reading and writing properties of a served object placed in a small tree: a folder as
// root, one TestObject below it, and a listener subscribed to all its properties. A test writes
// through SetPropertyValue or one of its asynchronous forms, then looks at what comes back: the
// error key, the value read afterwards and the lines the listener recorded. Later tests move on to
// the listing, the property set that is built on first use, and a set from another thread.
class ObjectPropertiesTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        mRoot = Make<ZovSrv_Folder>("root", false);
        mObject = Make<TestObject>("obj");
        mRoot->AddChild(mObject.get());
        mObject->AddPropertyListener(ZovSrv_Object::kAllProperties, &mListener);
    }
    // mListener is declared last and so destroyed first; without this call mObject would outlive a
    // listener it had been given by address.
    void TearDown() override { mObject->RemovePropertyListener("all_properties", &mListener); }

    std::shared_ptr<ZovSrv_Folder> mRoot;
    std::shared_ptr<TestObject> mObject;
    RecordingListener mListener;
};

// One set and its outcome. A null error means success, and implCalls is compared with the object's
// mSetCalls: 0 when the set ended at the comparison with the current value, 1 when it went
// further, even if it was then refused.
struct SetCase {
    const char* what;
    const char* property;
    const char* value; // JSON text
    const char* error;
    const char* storedAfter; // JSON text of the value read afterwards
    int implCalls;
    std::vector<std::string> notifications;
};

} // namespace

TEST_F(ObjectPropertiesTest, SetSemanticsTable)
{
    // Equal values stop early without an error, and so does null for a missing property, since
    // that already reads as null. Other refused sets still count one call, so the comparison comes
    // first. Doubles are clamped, and the notification carries the stored value: 12.5 becomes 10.0
    // and -3.0 becomes 0.0. An integer is kept as given, 9 here, although the info for "count"
    // states a maximum of 5.
    const std::vector<SetCase> cases = {
        {"new text", "label", "\"x\"", nullptr, "\"x\"", 1, {"prop /obj label \"x\""}},
        {"equal text", "label", "\"\"", nullptr, "\"\"", 0, {}},
        {"equal double", "gain", "1.0", nullptr, "1.0", 0, {}},
        {"double above range", "gain", "12.5", nullptr, "10.0", 1, {"prop /obj gain 10.0"}},
        {"double below range", "gain", "-3.0", nullptr, "0.0", 1, {"prop /obj gain 0.0"}},
        {"integer above range", "count", "9", nullptr, "9", 1, {"prop /obj count 9"}},
        {"missing property set to null", "bogus", "null", nullptr, "null", 0, {}},
        {"missing property", "bogus", "1", "zovsrv.invalid_property", "null", 1, {}},
        {"read-only property", "serial", "8", "zovsrv.invalid_property", "7", 1, {}},
        {"built-in type", "type", "\"x\"", "zovsrv.invalid_property", "\"obj\"", 1, {}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one object and one listener, so each starts from the same state; the
        // "equal" rows depend on gain 1.0 and an empty label. Writing the fields directly bypasses
        // SetPropertyValue and notifies nobody.
        mObject->mGain = 1.0;
        mObject->mCount = 0;
        mObject->mLabel.clear();
        mObject->mSetCalls = 0;
        mListener.mLines.clear();

        const ZovJsonDocumentPtr value = Parse(c.value);
        const char* error = mObject->SetPropertyValue(c.property, *value);
        // EXPECT_STREQ compares text, and a null pointer matches only another null, so a row
        // without an error demands success.
        EXPECT_STREQ(error, c.error);
        // A new document holds null and a failed read leaves it alone, which is why "bogus" is
        // expected to read as null.
        ZovJsonDocument after;
        mObject->GetPropertyValue(c.property, after, after.GetAllocator());
        EXPECT_EQ(Json(after), c.storedAfter);
        EXPECT_EQ(mObject->mSetCalls, c.implCalls);
        EXPECT_EQ(mListener.mLines, c.notifications);
    }
}

TEST_F(ObjectPropertiesTest, OneNotificationPerChange)
{
    ZovJsonDocument five;
    five.SetDouble(5.0);
    EXPECT_THAT(mObject->SetPropertyValue("gain", five), zovtest::IsSuccess());
    // The second 5.0 equals the stored value: it succeeds like the first but adds no line, so
    // three sets give two notifications.
    EXPECT_THAT(mObject->SetPropertyValue("gain", five), zovtest::IsSuccess());
    ZovJsonDocument six;
    six.SetDouble(6.0);
    EXPECT_EQ(mObject->SetPropertyValue("gain", six), nullptr);
    EXPECT_EQ(mListener.mLines,
              (std::vector<std::string>{"prop /obj gain 5.0", "prop /obj gain 6.0"}));
}

TEST_F(ObjectPropertiesTest, BaseObjectRefusesEverySet)
{
    auto plain = Make<ZovSrv_Object>();
    mRoot->AddChild(plain.get());
    RecordingListener listener;
    plain->AddPropertyListener(ZovSrv_Object::kAllProperties, &listener);
    ZovJsonDocument one;
    one.SetInt(1);
    // The plain object gives an unknown name and a built-in one the same error key, and neither
    // attempt reaches the listener.
    EXPECT_THAT(plain->SetPropertyValue("anything", one), zovtest::HasErrorKey("zovsrv.invalid_property"));
    EXPECT_THAT(plain->SetPropertyValue("num_children", one), zovtest::HasErrorKey("zovsrv.invalid_property"));
    EXPECT_TRUE(listener.mLines.empty());
    plain->RemovePropertyListener(ZovSrv_Object::kAllProperties, &listener);
}

TEST_F(ObjectPropertiesTest, AsyncSetAndResetCompleteAtOnceWithTheStoredValue)
{
    ZovJsonDocument high;
    high.SetDouble(99.0);
    bool called = false;
    // The completion runs inside the call, so capturing locals by reference works and the flag can
    // be checked right after. The document holds what was stored, not what was asked for: 99.0
    // comes back as 10.0.
    mObject->SetPropertyValueAsync(
        "gain", high, ZovSrv_MakeCompletion([&](const char* error, ZovJsonDocumentPtr doc) {
            called = true;
            EXPECT_EQ(error, nullptr);
            ASSERT_TRUE(doc);
            EXPECT_EQ(Json(*doc), "10.0");
        }));
    EXPECT_TRUE(called);

    called = false;
    // Reset reports an error and still passes a document, holding the 10.0 left by the set above.
    // A caller can't take a document as a sign of success.
    mObject->ResetPropertyValue(
        "gain", ZovSrv_MakeCompletion([&](const char* error, ZovJsonDocumentPtr doc) {
            called = true;
            EXPECT_STREQ(error, "zovsrv.default_value_unknown");
            ASSERT_TRUE(doc);
            EXPECT_EQ(Json(*doc), "10.0");
        }));
    EXPECT_TRUE(called);
}

TEST_F(ObjectPropertiesTest, BuiltInPropertiesAndTheirListing)
{
    ZovJsonDocument value;
    ASSERT_TRUE(mRoot->GetPropertyValue("type", value, value.GetAllocator()));
    EXPECT_EQ(Json(value), "\"folder\"");
    ASSERT_TRUE(mRoot->GetPropertyValue("num_children", value, value.GetAllocator()));
    EXPECT_EQ(Json(value), "1");
    // Answered although touch is off: the flags only decide the listing.
    ASSERT_TRUE(mRoot->GetPropertyValue("touch_count", value, value.GetAllocator()));
    EXPECT_EQ(Json(value), "0");
    // The marker shows that a false return leaves the output as it was, rather than setting it to
    // null.
    value.SetString("untouched");
    EXPECT_FALSE(mRoot->GetPropertyValue("nothing", value, value.GetAllocator()));
    EXPECT_EQ(Json(value), "\"untouched\"");

    std::vector<std::string> names;
    mRoot->GetPropertyNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"type"});
    // The second argument decides whether num_children is listed. mRoot was made with false, yet
    // it answered that property above.
    auto counted = Make<ZovSrv_Folder>("counted", true);
    names.clear();
    counted->GetPropertyNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"type", "num_children"}));

    for (const char* name : {"type", "num_children", "touch_count"})
        EXPECT_TRUE(mObject->IsPropertyReadOnly(name)) << name;
    EXPECT_FALSE(mObject->IsPropertyReadOnly("gain"));
}

TEST_F(ObjectPropertiesTest, HasCommandKnowsTheStateCommands)
{
    // These two are known without having been added as commands, and they don't show up in command
    // listings either.
    EXPECT_TRUE(mObject->HasCommand("get_state"));
    EXPECT_TRUE(mObject->HasCommand("set_state"));
    EXPECT_FALSE(mObject->HasCommand("set_touch"));
    EXPECT_FALSE(mObject->HasCommand("print_timers"));
}

TEST_F(ObjectPropertiesTest, PropertyInfoCarriesRangeAndReadOnly)
{
    // GetPropertyInfo adds members to an object supplied by the caller, so the document must start
    // as an object. Only what applies is written: a range for gain, the read-only mark for serial.
    ZovJsonDocument entry(ZovJson::kObjectType);
    mObject->GetPropertyInfo("gain", entry, entry.GetAllocator());
    EXPECT_EQ(Json(entry), "{\"min\":0.0,\"max\":10.0}");
    ZovJsonDocument serial(ZovJson::kObjectType);
    mObject->GetPropertyInfo("serial", serial, serial.GetAllocator());
    EXPECT_EQ(Json(serial), "{\"read_only\":true}");
}

namespace {

// Lists "late" only once asked to, and one name twice.
class ChangingNames : public ZovSrv_Object {
public:
    void GetPropertyNames(std::vector<std::string>& names) override
    {
        names.insert(names.end(), {"a", "b", "a"});
        if (mWithLate)
            names.emplace_back("late");
    }
    bool mWithLate = false;
};

} // namespace

TEST_F(ObjectPropertiesTest, PropertySetIsBuiltOnceAndReportsDuplicates)
{
    auto object = Make<ChangingNames>();
    zovtest::AssertRecorder asserts;
    // The first query builds the set and so raises the duplicate report; the recorder has to exist
    // before it.
    EXPECT_TRUE(object->HasProperty("a"));
    EXPECT_TRUE(asserts.SawOnly("!duplicateProperty", "CachePropertySet"));
    EXPECT_TRUE(object->HasProperty("b"));
    EXPECT_FALSE(object->HasProperty("type")); // the class leaves the base names out
    object->mWithLate = true;
    mRoot->AddChild(object.get()); // SetParent caches again: already built
    EXPECT_FALSE(object->HasProperty("late"));
    // A second build would have met the doubled "a" again and made a second report.
    EXPECT_EQ(asserts.Reports().size(), 1u);
}

TEST_F(ObjectPropertiesTest, SetOffTheMainThreadIsReportedAndStillApplied)
{
    zovtest::AssertRecorder asserts;
    std::thread other([this] {
        ZovJsonDocument value;
        value.SetString("from elsewhere");
        mObject->SetPropertyValue("label", value);
    });
    // After the join, the label and the reports written by the other thread can be read here
    // without a race.
    other.join();
    EXPECT_TRUE(asserts.SawOnly("ZovDispatch::Instance()->IsMainThread()", "SetPropertyValue"));
    EXPECT_EQ(mObject->mLabel, "from elsewhere");
}
