/*
 * Throws the exception with a shared JSON document, catches it as a plain std::runtime_error, and
 * gets the key and the same document back through a dynamic_cast.
 */
#include "foundation/ZovErrorException.h"

#include "foundation/ZovVar.h"

#include <gtest/gtest.h>

#include <memory>

TEST(ZovErrorException, CarriesItsKeyAndTheThrowersDocumentThroughAPlainHandler)
{
    auto details = std::make_shared<ZovJsonDocument>();
    details->SetObject();
    ZovVar::SetStringMember("path", "/a/b", *details, details->GetAllocator());

    // An empty message makes what() fall back to the key, so a handler that knows nothing of the
    // derived type still has text to show.
    const struct Case {
        const char* message;
        const char* what;
    } cases[] = {{"", "zovsrv.not_found"}, {"no object at /a/b", "no object at /a/b"}};
    for (const Case& c : cases) {
        try {
            throw ZovErrorException("zovsrv.not_found", details, c.message);
        } catch (const std::runtime_error& plain) {
            EXPECT_STREQ(plain.what(), c.what);
            const auto* error = dynamic_cast<const ZovErrorException*>(&plain);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->GetKey(), "zovsrv.not_found");
            EXPECT_EQ(error->GetData(), details) << "shared, not copied";
        }
    }

    const ZovErrorException bare("zov.failed");
    EXPECT_EQ(bare.GetData(), nullptr);
    EXPECT_STREQ(bare.what(), "zov.failed");
}
