// The job's "Options..." dialog: it opens beside the designed controls,
// shows the job's publishing options, gives them to the job only through
// "&Ok", and the job as the windows hold it (the settings file's and the
// command line's) comes back in it.
#include "AppFixture.h"

#include "jobwindows.h"
#include "publishingdialog.h"

#include <QSpinBox>

using namespace apptest;

namespace {

class PublishingOptions : public AppFixture {
protected:
    TPublishingDialog* Open() {
        Form1->Options_Button->click();
        TPublishingDialog* dialog = Form1->PublishingDialog.data();
        EXPECT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog != nullptr && dialog->isVisible());
        return dialog;
    }
};

TEST_F(PublishingOptions, OkGivesTheOptionsToTheJobAndCancelKeepsThem) {
    EXPECT_EQ(JobFromWindows(TJobSettings{}).Publishing, TPublishing{}) << "off unless set";
    EXPECT_FALSE(Form1->Options_Button->geometry().intersects(Form1->ChooseFile_Button->geometry()));
    EXPECT_FALSE(Form1->Options_Button->geometry().intersects(Form1->LocalFile->geometry()));

    TPublishingDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog->Hint->text().indexOf("%Y %m %d %H %M %S"), -1);
    dialog->SettleTime->setValue(5);
    dialog->Utc->setChecked(true);
    dialog->Keep->setValue(10);
    dialog->AlsoAs->setText(" latest.jpg ");
    dialog->Ok->click();
    EXPECT_FALSE(dialog->isVisible());
    const TPublishing wanted{5, true, 10, "latest.jpg"};
    EXPECT_EQ(JobFromWindows(TJobSettings{}).Publishing, wanted);

    dialog = Open();
    EXPECT_EQ(dialog->Keep->value(), 10);
    dialog->Keep->setValue(0);
    dialog->AlsoAs->clear();
    dialog->Cancel->click();
    EXPECT_EQ(JobFromWindows(TJobSettings{}).Publishing, wanted) << "Cancel keeps what the job had";

    TJobSettings remembered;
    remembered.Publishing = {7, false, 3, "/www/now.jpg"};
    ShowJobInWindows(remembered);
    dialog = Open();
    EXPECT_EQ(dialog->SettleTime->value(), 7);
    EXPECT_FALSE(dialog->Utc->isChecked());
    EXPECT_EQ(dialog->Keep->value(), 3);
    EXPECT_EQ(dialog->AlsoAs->text(), "/www/now.jpg");
    dialog->Ok->click();
    EXPECT_EQ(JobFromWindows(TJobSettings{}).Publishing, remembered.Publishing);
}

} // namespace
