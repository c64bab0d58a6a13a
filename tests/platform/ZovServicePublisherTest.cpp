/*
 * Checks where the published computer name comes from and how publishing through Avahi starts. The
 * name tests parse machine-info text and then read this machine's own name. The publisher tests
 * need no running daemon: one points the system bus at a missing socket, the other looks only at
 * the type that Create returns.
 */
#include "platform/ZovServicePublisher.h"
#include "platform/ZovServicePublisherAvahi.h"

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(ServicePublisherTest, PrettyHostNameOfMachineInfo)
{
    // Spaces around the line and either kind of quotes go, escapes inside double quotes are
    // undone, a later assignment wins over an earlier one, and a commented one does not count.
    const std::pair<const char*, const char*> rows[] = {
        {"PRETTY_HOSTNAME=\"Studio Mac\"\nICON_NAME=computer\n", "Studio Mac"},
        {"ICON_NAME=computer\n  PRETTY_HOSTNAME='Lab \"B\"'  \n", "Lab \"B\""},
        {"PRETTY_HOSTNAME=plain\nPRETTY_HOSTNAME=\"Later \\\"one\\\"\"\n", "Later \"one\""},
        {"# PRETTY_HOSTNAME=commented\nCHASSIS=desktop\n", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(ZovServicePublisher::PrettyHostNameFrom(text), expected) << text;
}

TEST(ServicePublisherTest, ComputerNameIsNeverEmptyOnAMachineWithAHostName)
{
    EXPECT_FALSE(ZovServicePublisher::ReadComputerName().empty());
}

// With no system bus to reach, Avahi's client cannot start: the publisher
// says so and holds nothing.
TEST(ServicePublisherTest, AvahiWithoutADaemonSaysSo)
{
    // Set before the publisher exists, so whichever of its steps opens the bus meets the missing
    // socket.
    zovtest::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zov-test-bus");
    ZovServicePublisherAvahi publisher;
    EXPECT_EQ(publisher.Publish("_zovauthd._tcp.", "test", 4793),
              ZovServicePublisher::eResult_NoDaemon);
}

TEST(ServicePublisherTest, CreateGivesAvahiUnlessAFactoryIsSet)
{
    EXPECT_TRUE(dynamic_cast<ZovServicePublisherAvahi*>(ZovServicePublisher::Create().get()));
}

} // namespace
