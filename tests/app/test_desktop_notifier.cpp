// Notices through the desktop's notification service on a session bus of the
// test's own: what the service is told, a repeated notice replacing the one
// before, the body escaped only for a service that reads markup, and the
// fall-back where no service answers.
#include "AppFixture.h"
#include "PrivateSessionBus.h"

#include "desktopnotifier.h"

using namespace apptest;

namespace {

// Service and program sit on two connections to a private bus, so calls really travel over it and
// the user's desktop sees nothing. bus_ is declared first and therefore destroyed last, after the
// connections that use it.
class DesktopNotifier : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.Running()) << "no dbus-daemon";
        serviceSide_ = bus_.Connect();
        programSide_ = bus_.Connect();
        ASSERT_TRUE(serviceSide_.isConnected() && programSide_.isConnected());
    }

    // Not part of SetUp, because the fall-back test first needs a bus on which no service answers.
    void Serve() { ASSERT_TRUE(recorder_.Serve(serviceSide_)); }

    // Shows the notice and waits for the service's answer.
    void ShowAndWait(TDesktopNotifier& notifier, const TNoticeText& notice, int topic) {
        // The call to the service goes out without waiting, so its answer comes through the event
        // loop. A refusal counts as an answer too, and by then the fall-back has been counted.
        notifier.Show(notice, topic, [this] { ++fellBack_; });
        ASSERT_TRUE(WaitUntil([&] { return notifier.Unanswered() == 0; }));
    }

    PrivateSessionBus bus_;
    // An empty name gives a connection that is not connected; SetUp puts the real ones in.
    QDBusConnection serviceSide_{QString()};
    QDBusConnection programSide_{QString()};
    NotificationRecorder recorder_;
    int fellBack_ = 0;
};

TEST_F(DesktopNotifier, TheServiceGetsTheNoticeAndARepeatedTopicReplacesItsLast) {
    Serve();
    TDesktopNotifier notifier(programSide_);
    EXPECT_TRUE(notifier.ServiceThere());
    ShowAndWait(notifier, {"Cadensend: the transfer failed", "Connection refused.", true}, 1);
    ShowAndWait(notifier, {"Cadensend: the transfer is not encrypted", "Upload completed.", true}, 0);
    ShowAndWait(notifier, {"Cadensend: the transfer works again", "Upload completed.", false}, 1);
    ShowAndWait(notifier, {"Cadensend: the transfer failed", "Timed out.", true}, 1);
    EXPECT_EQ(fellBack_, 0);
    ASSERT_EQ(recorder_.calls.size(), 4u);
    const NotifyCall& first = recorder_.calls[0];
    EXPECT_EQ(first.appName, "Cadensend");
    EXPECT_EQ(first.appIcon, "org.example.cadensend.Cadensend") << "the installed icon's name";
    EXPECT_EQ(first.summary, "Cadensend: the transfer failed");
    EXPECT_EQ(first.body, "Connection refused.");
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), "org.example.cadensend.Cadensend");
    // In the notification protocol -1 leaves it to the service how long the notice stays.
    EXPECT_EQ(first.expireTimeout, -1);
    EXPECT_TRUE(first.actions.isEmpty());
    // 0 asks for a new notice. The recorder hands out ids 1, 2, 3 and 4, a fresh one even for a
    // replacement. The third notice replaces 1 and is answered with 3, so the fourth must name 3:
    // the id to keep is the last answer for the topic, not the first.
    const std::vector<unsigned> replaces{recorder_.calls[0].replacesId, recorder_.calls[1].replacesId,
                                         recorder_.calls[2].replacesId, recorder_.calls[3].replacesId};
    EXPECT_EQ(replaces, (std::vector<unsigned>{0, 0, 1, 3}))
        << "the job's notices replace each other (ids 1, 3), the other topic's stands alone";
}

TEST_F(DesktopNotifier, TheBodyIsEscapedOnlyForAServiceThatReadsMarkup) {
    Serve();
    TDesktopNotifier notifier(programSide_);
    // Holds the angle brackets, the ampersand and the quotes, which markup reads as its own.
    const QString said = "550 <b>No</b> & \"never\"";
    recorder_.capabilities = {"body"};
    ShowAndWait(notifier, {"Cadensend: the transfer failed", said, true}, 0);
    // Changed between two notices of the same notifier, which therefore has to go by what the
    // service says now and not by its earlier answer.
    recorder_.capabilities = {"body", "body-markup"};
    ShowAndWait(notifier, {"Cadensend: the transfer failed", said, true}, 0);
    ASSERT_EQ(recorder_.calls.size(), 2u);
    EXPECT_EQ(recorder_.calls[0].body, said);
    EXPECT_EQ(recorder_.calls[1].body, "550 &lt;b&gt;No&lt;/b&gt; &amp; &quot;never&quot;");
    EXPECT_EQ(recorder_.calls[1].summary, "Cadensend: the transfer failed");
}

TEST_F(DesktopNotifier, TheFallBackShowsItWhereNoServiceTakesIt) {
    {
        TDesktopNotifier notifier(programSide_);
        EXPECT_FALSE(notifier.ServiceThere());
        // Called without waiting: where there is no service, the fall-back has already run when
        // Show returns.
        notifier.Show({"s", "b", false}, 1, [this] { ++fellBack_; });
        EXPECT_EQ(fellBack_, 1) << "no service on the bus";
    }
    {
        // No connection was ever opened under this name, so the notifier gets one that is not
        // connected.
        TDesktopNotifier notifier(QDBusConnection(QString("no such connection")));
        notifier.Show({"s", "b", false}, 1, [this] { ++fellBack_; });
        EXPECT_EQ(fellBack_, 2) << "no bus at all";
    }
    Serve();
    recorder_.failNotify = true;
    TDesktopNotifier notifier(programSide_);
    // Here the service exists and takes the call, so the fall-back comes only with its refusal and
    // the test has to wait for it.
    ShowAndWait(notifier, {"s", "b", false}, 1);
    EXPECT_EQ(fellBack_, 3);
    EXPECT_EQ(recorder_.calls.size(), 1u) << "the service was asked and refused";
}

} // namespace
