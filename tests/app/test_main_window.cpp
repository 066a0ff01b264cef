// The main window, the host dialog and the help window as the user first
// meets them, the file choice, the about message and the help file.
#include "AppFixture.h"
#include "UnprivilegedFiles.h"

#include "HelpText.h"
#include "vcl/OpenDialog.h"
#include "vcl/TaskBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

using namespace apptest;

namespace {

using MainWindow = AppFixture;

// Pairs a control's Qt object name, by which findChild looks it up, with the text expected on it.
struct Caption {
    const char* name;
    const char* text;
};

TEST_F(MainWindow, StartsWithTheDesignedCaptionsAndDefaults) {
    EXPECT_EQ(Form1->windowTitle(), "Cadensend 1.1");
    EXPECT_EQ(Form1->size(), QSize(484, 305));
    // text() returns a caption with its "&" mnemonic marker, so the marker is part of the expected
    // text.
    const Caption captions[] = {
        {"Text_Cadensend", "Cadensend 1.1"},
        {"Start", "&Start"},
        {"HostTiedot_Nappi", "&Host information"},
        {"Help_Nappi", "&Help"},
        {"Stop", "S&top"},
        {"Upload_NOW_Button", "&Transfer now"},
        {"Upload", "Upload"},
        {"Download", "Download"},
        {"Text_Upload_Every", "Transfer every"},
        {"TimeBetweenUploads", "10"},
        {"Second", "Second"},
        {"Minute", "Minute"},
        {"Hour", "Hour"},
        {"Muuttunut", "Transfer only if file changed"},
        {"Text_Local_Dir", "Local Dir:"},
        {"LocalDir", ""},
        {"ChooseFile_Button", "&Choose file"},
        {"Text_LocalFile", "Local File:"},
        {"LocalFile", ""},
        {"Text_Host_Dir", "Host Dir:"},
        {"HostDir", ""},
        {"Text_Host_File", "Host File:"},
        {"HostFile", ""},
        {"Text_Status", "Status:"},
        {"StatusBar", ""},
        {"Text_Next_Upload", "Next upload in:"},
        {"Next_Upload", "No timer active."},
    };
    for (const Caption& c : captions) {
        SCOPED_TRACE(c.name);
        QWidget* control = Form1->findChild<QWidget*>(c.name);
        ASSERT_NE(control, nullptr);
        QString text;
        // QWidget has no text() of its own, so the control's class decides where the caption is
        // read. QAbstractButton covers push buttons, radio buttons and the check box alike.
        if (auto* label = qobject_cast<QLabel*>(control))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            text = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            text = edit->text();
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(Form1->Start->toolTip(), "Start timer");
    EXPECT_EQ(Form1->Stop->toolTip(), "Stop timer");
    EXPECT_TRUE(Form1->Upload->isChecked());
    EXPECT_FALSE(Form1->Download->isChecked());
    EXPECT_TRUE(Form1->Minute->isChecked());
    EXPECT_FALSE(Form1->Muuttunut->isChecked());
    // The maximum is the size of the chosen file in bytes (1234 in the file choice test below),
    // hence 0 before a choice.
    EXPECT_EQ(Form1->ProgressBar->GetMax(), 0);
    EXPECT_EQ(Form1->ProgressBar->value(), Form1->ProgressBar->minimum());
    EXPECT_FALSE(Timer_Running);
    EXPECT_FALSE(Data->Ajastin->GetEnabled());
    EXPECT_FALSE(Data->Ajastin_Jaljella->GetEnabled());
    // Both intervals are a tick of one second, not the transfer period, which the fields above set
    // to 10 minutes.
    EXPECT_EQ(Data->Ajastin->GetInterval(), 1000u);
    EXPECT_EQ(Data->Ajastin_Jaljella->GetInterval(), 1000u);
    EXPECT_EQ(Data->FTP->Timeout, 15);
    // The port is text and may be a service name; tests with a scripted server put a number in its
    // place.
    EXPECT_EQ(Data->FTP->Port, "ftp");
    EXPECT_TRUE(Data->FTP->GetBinary());
    EXPECT_EQ(Data->FTP->GetShareMode(), ftpShareExclusive);
    EXPECT_EQ(Data->Choose_File->windowTitle(), "File to send");
    EXPECT_EQ(Data->Choose_File->directory().absolutePath(), "/");
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_FALSE(HelppiSivu->isVisible());
}

// Qt makes radio buttons with the same parent exclude one another. The direction and the unit
// therefore need parents of their own; under a shared one, choosing Hour would clear Download.
TEST_F(MainWindow, RadioButtonsFormOneGroupPerParent) {
    Form1->Download->click();
    Form1->Hour->click();
    EXPECT_FALSE(Form1->Upload->isChecked());
    EXPECT_FALSE(Form1->Minute->isChecked());
    EXPECT_TRUE(Form1->Download->isChecked()) << "the unit group must not clear the direction";
    Form1->Second->click();
    EXPECT_FALSE(Form1->Hour->isChecked());
    EXPECT_TRUE(Form1->Download->isChecked());
}

TEST_F(MainWindow, TabOrderFollowsTheDesign) {
    const char* order[] = {"Start",
                           "HostTiedot_Nappi",
                           "Stop",
                           "Upload_NOW_Button",
                           "LocalDir",
                           "LocalFile",
                           "ChooseFile_Button",
                           "HostDir",
                           "HostFile",
                           "TimeBetweenUploads",
                           "Second",
                           "Minute",
                           "Hour",
                           "Upload",
                           "Download",
                           "Muuttunut",
                           "Help_Nappi"};
    // Steps at least once and passes over widgets that take no focus, such as labels. The focus
    // chain is a ring, so starting from a focusable widget the loop ends at the latest when it is
    // back there.
    auto next = [](QWidget* widget) {
        do
            widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus);
        return widget;
    };
    QWidget* widget = Form1->Start;
    // Starts at 1 because order[0] is the Start button the walk sets out from.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        widget = next(widget);
        EXPECT_EQ(widget->objectName(), order[i]);
    }
    // The designed three fields, the options, the key file, and last "&Ok" and "&Cancel",
    // below every option; the fourth encryption choice comes after the
    // designed three.
    const std::vector<QWidget*> dialogOrder = {
        Form2->HostName,    Form2->UserName,     Form2->Password,    Form2->RememberPassword,
        Form2->Passive,     Form2->TlsRequired,  Form2->TlsOptional, Form2->TlsOff,
        Form2->TlsImplicit, Form2->AtomicUpload, Form2->KeyFile,     Form2->ChooseKeyFile,
        Form2->Ok,          Form2->Cancel};
    // Protocol is missing from the list because it sits beside HostName and would break the check
    // on heights. The first step is therefore expected to land on Protocol, and its own step to
    // UserName is checked after the loop.
    for (std::size_t i = 1; i < dialogOrder.size(); ++i) {
        EXPECT_EQ(next(dialogOrder[i - 1]), i == 1 ? static_cast<QWidget*>(Form2->Protocol) : dialogOrder[i])
            << dialogOrder[i - 1]->objectName().toStdString();
        // A control beside its predecessor may share its height, the others must lie strictly
        // lower. With Ok at y 200, Cancel passes at 200 because 200 > 199, while any other control
        // there would need 201.
        const bool beside = dialogOrder[i] == Form2->Cancel || dialogOrder[i] == Form2->ChooseKeyFile;
        EXPECT_GT(dialogOrder[i]->y(), dialogOrder[i - 1]->y() - (beside ? 1 : 0));
    }
    // The protocol choice stands next to the host name, between it and the
    // user name in the tab order.
    EXPECT_EQ(next(Form2->Protocol), Form2->UserName);
    EXPECT_EQ(Form2->Protocol->y(), Form2->HostName->y());
    // Allows the two to touch but not to overlap: with the host name at x 10 and 100 wide, 110
    // passes and 109 does not.
    EXPECT_GT(Form2->Protocol->x(), Form2->HostName->x() + Form2->HostName->width() - 1);
    EXPECT_EQ(Form2->Ok->text(), "&Ok");
    EXPECT_EQ(Form2->Cancel->text(), "&Cancel");
    EXPECT_EQ(Form2->Cancel->y(), Form2->Ok->y());
    EXPECT_GT(Form2->Cancel->x(), Form2->Ok->x());
    EXPECT_EQ(Form2->TlsImplicit->text(), "Implicit FTP over TLS");
    // The fourth choice has to belong to the same exclusive group as the other three, or two
    // encryptions could be checked at once.
    Form2->TlsImplicit->click();
    EXPECT_FALSE(Form2->TlsRequired->isChecked() || Form2->TlsOptional->isChecked() ||
                 Form2->TlsOff->isChecked());
    EXPECT_EQ(Form2->Encryption(), TEncryption::Implicit);
}

// Labels, radio buttons and the check box need their text's width; buttons
// need it inside their frame.
TEST_F(MainWindow, NoCaptionIsClipped) {
    // The casts give the braced list one element type; the two forms are of different classes, and
    // the loop could not deduce one from them.
    for (QWidget* window : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(Form2)}) {
        // Qt applies style and font to a widget at the latest when it is first shown, so the
        // measuring comes after that.
        window->show();
        for (QWidget* control : window->findChildren<QWidget*>()) {
            SCOPED_TRACE(control->objectName().toStdString());
            if (qobject_cast<QLabel*>(control) || qobject_cast<QRadioButton*>(control) ||
                qobject_cast<QCheckBox*>(control)) {
                EXPECT_LE(control->sizeHint().width(), control->width());
                EXPECT_LE(control->fontMetrics().height(), control->height());
            } else if (auto* button = qobject_cast<QPushButton*>(control)) {
                // The marker is not drawn as a character, so "&Start" is measured as "Start". The
                // 4 pixels added are for the frame: a caption 60 wide needs a button of at least
                // 64.
                const QString text = button->text().remove('&');
                EXPECT_LE(button->fontMetrics().horizontalAdvance(text) + 4, button->width());
            }
        }
    }
    // pixelSize() is -1 for a font set in points, so these checks pin the unit as well as the
    // size. Sizes in pixels keep the text in step with the fixed window size whatever the screen's
    // resolution.
    EXPECT_EQ(Form1->Text_Cadensend->font().pixelSize(), 19);
    EXPECT_TRUE(Form1->Text_Cadensend->font().bold());
    EXPECT_EQ(Form1->font().pixelSize(), 11);
}

// The status line stays clear of "Next upload in:": a text that needs more
// room is cut off with "..." and its whole text is the tooltip.
TEST_F(MainWindow, ALongStatusIsCutBeforeTheCountdownWithTheWholeTextInItsTooltip) {
    Form1->show();
    // The distance from the left edge of the status to that of the countdown's label, which the
    // status must stay short of.
    const int room = Form1->Text_Next_Upload->x() - Form1->StatusBar->x();
    const std::string longText = "Connection failed: 530 Authentication failed. Upload aborted.";
    Form1->SetStatus(longText);
    // The cut concerns what is drawn; the status read back is still the whole text.
    EXPECT_EQ(Status(), longText);
    EXPECT_EQ(Form1->StatusBar->pos(), QPoint(6, 8));
    EXPECT_LT(Form1->StatusBar->width(), room);
    EXPECT_EQ(Form1->StatusBar->toolTip().toStdString(), longText);
    const QString shown = Form1->StatusBar->ShownText();
    // The mark is the single character U+2026, not three dots, so chopping one character leaves
    // the part that must be a beginning of the full text.
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(QString::fromStdString(longText).startsWith(shown.chopped(1)));
    EXPECT_LE(Form1->StatusBar->fontMetrics().horizontalAdvance(shown), Form1->StatusBar->width());

    Form1->SetStatus("Upload completed.");
    EXPECT_EQ(Form1->StatusBar->ShownText(), "Upload completed.");
    EXPECT_EQ(Form1->StatusBar->toolTip(), "");
    // The qualified call asks for QLabel's own natural width, past any override in the status
    // line's class. A short text must bring the label back to that width after the long one.
    EXPECT_EQ(Form1->StatusBar->width(), Form1->StatusBar->QLabel::sizeHint().width());
}

// The forms are reached through global pointers and opened again later. With WA_DeleteOnClose
// those pointers would dangle after the first close, and the entered host name would be lost.
TEST_F(MainWindow, ClosedSecondaryWindowsAreHiddenNotDestroyed) {
    Form2->ShowDialog();
    Form2->HostName->setText("kept");
    EXPECT_TRUE(Form2->close());
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form2->HostName->text(), "kept");
    Form1->Help_Nappi->click();
    EXPECT_TRUE(HelppiSivu->isVisible());
    HelppiSivu->close();
    EXPECT_FALSE(HelppiSivu->isVisible());
    EXPECT_FALSE(Form2->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(HelppiSivu->testAttribute(Qt::WA_DeleteOnClose));
}

// The mouse events are built by hand and delivered by sendEvent, which returns after the handler
// has run, so boxes_ can be checked right after each step.
TEST_F(MainWindow, DoubleClickOnTheTitleShowsTheAboutMessage) {
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, Form1->Text_Cadensend->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // On a release the button that changed is the left one while none is held any more, hence
    // NoButton as the state.
    QMouseEvent release(QEvent::MouseButtonRelease, at, Form1->Text_Cadensend->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Form1->Text_Cadensend, &press);
    QApplication::sendEvent(Form1->Text_Cadensend, &release);
    EXPECT_TRUE(boxes_.empty()) << "a single click does nothing";
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, Form1->Text_Cadensend->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form1->Text_Cadensend, &twice);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Kind, vcl::TMessageKind::Plain);
    EXPECT_NE(boxes_[0].Text.find("Cadensend 1.1"), std::string::npos);
    EXPECT_NE(boxes_[0].Text.find("Varnle Software"), std::string::npos);
    EXPECT_EQ(boxes_[0].Text.find("http"), std::string::npos);
}

// Answers the next file dialog once it runs: chooses the path, or cancels
// when the path is empty.
void AnswerFileDialog(const QString& path) {
    // Has to be called before the click that opens the dialog: that click does not return until
    // the dialog is closed, so the answer must come from a timer running inside the dialog's own
    // event loop. The path is captured by value because this function has long returned by then.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, path] {
        vcl::TOpenDialog* dialog = Data->Choose_File;
        if (!dialog->isVisible())
            return;
        // Stopped before answering, so that no later tick answers a second time. deleteLater is
        // needed because the timer is still emitting the signal this code runs in.
        poll->stop();
        poll->deleteLater();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // Typed as a user would; the dialog's own checks then accept it.
        auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(nameEdit, nullptr);
        nameEdit->setText(path);
        // accept() is protected in QFileDialog but public in QDialog, so the cast makes it
        // callable. It is virtual, so the file dialog's checks on the typed name still run.
        static_cast<QDialog*>(dialog)->accept();
    });
    poll->start(10);
}

// Runs through three cases in order: a cancel with no earlier choice leaves the fields and the
// disk untouched, a choice fills them, and a cancel after it restores that choice. The third
// depends on the second.
TEST_F(MainWindow, ChoosingAFileFillsTheFieldsAndRecordsItsAge) {
    AnswerFileDialog("");
    Form1->ChooseFile_Button->click();
    EXPECT_EQ(Form1->LocalFile->text(), "");
    EXPECT_EQ(Form1->LocalDir->text(), "");
    EXPECT_FALSE(fs::exists(exeDir_ / "cadensend.dat"));

    fs::create_directories(exeDir_ / "sub");
    WriteBytes(exeDir_ / "sub" / "cam.jpg", std::string(1234, 'j'));
    AnswerFileDialog(QString::fromStdString((exeDir_ / "sub" / "cam.jpg").string()));
    Form1->ChooseFile_Button->click();
    EXPECT_EQ(Form1->LocalFile->text(), "cam.jpg");
    EXPECT_EQ(Form1->HostFile->text(), "cam.jpg");
    // The directory ends in a slash, so that directory and file name can simply be joined.
    EXPECT_EQ(vcl::ToStd(Form1->LocalDir->text()), (exeDir_ / "sub").string() + "/");
    EXPECT_EQ(Form1->ProgressBar->GetMax(), 1234);
    EXPECT_TRUE(fs::exists(exeDir_ / "cadensend.dat"));

    // Cancelled after a choice: the previous choice applies again.
    Form1->LocalFile->clear();
    // Both fields are changed away from the choice first; otherwise their holding cam.jpg
    // afterwards would prove nothing.
    Form1->HostFile->setText("other");
    AnswerFileDialog("");
    Form1->ChooseFile_Button->click();
    EXPECT_EQ(Form1->LocalFile->text(), "cam.jpg");
    EXPECT_EQ(Form1->HostFile->text(), "cam.jpg");
    EXPECT_TRUE(boxes_.empty());
}

// sendEvent delivers at once and does not take ownership, so the event can live on the stack. It
// stands in for a window manager's change of activation.
void SendWindowEvent(QWidget* window, QEvent::Type type) {
    QEvent event(type);
    QApplication::sendEvent(window, &event);
}

class HelpWindow : public AppFixture {
protected:
    // The view separates its lines with a single line feed, so text from a file with CRLF ends has
    // to be converted before it is compared with this.
    static std::string Shown() { return vcl::ToStd(HelppiSivu->HelppiMemo->toPlainText()); }

    // Boxes take the activation from the help window while they are open and
    // give it back when they close, as a window manager does.
    void BoxesTakeTheActivation() {
        // The deactivation is sent at once, while the activation is posted and waits for the event
        // loop, so it arrives after the box is gone. postEvent takes ownership, hence the event on
        // the heap.
        vcl::SetMessageBoxPresenter([this](const vcl::TMessageRequest& box) {
            boxes_.push_back(box);
            SendWindowEvent(HelppiSivu, QEvent::WindowDeactivate);
            QCoreApplication::postEvent(HelppiSivu, new QEvent(QEvent::WindowActivate));
        });
    }

    static void Settle() {
        // Handling one event may post another, so a single round could stop too early. The fixed
        // number also ends the loop if each box were to bring the next, which the count in boxes_
        // would then show.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
};

TEST_F(HelpWindow, WritesTheBuiltInTextWhenMissingAndShowsIt) {
    Form1->Help_Nappi->click();
    // The text is loaded by the window's activation, which may come some time after the click, so
    // the test waits for it.
    ASSERT_TRUE(WaitUntil([] { return !HelppiSivu->HelppiMemo->toPlainText().isEmpty(); }));
    EXPECT_EQ(HelppiSivu->windowTitle(), "Cadensend 1.0 Help");
    EXPECT_TRUE(HelppiSivu->HelppiMemo->isReadOnly());
    std::string expected;
    // In the file the last line has its CRLF too, but the view must not show an empty line for it:
    // the block count equals the number of lines.
    for (const std::string& line : BuiltInHelpLines())
        expected += line + "\r\n";
    EXPECT_EQ(ReadBytes(exeDir_ / "help.txt"), expected);
    EXPECT_EQ(HelppiSivu->HelppiMemo->document()->blockCount(), static_cast<int>(BuiltInHelpLines().size()));
    EXPECT_EQ(HelppiSivu->HelppiMemo->document()->firstBlock().text(), "");
    EXPECT_TRUE(vcl::TaskBarEntryHidden());
}

// The handler is called directly, without window events. The file is changed between two calls to
// show that it is read again on each activation, not kept from the first.
TEST_F(HelpWindow, AnEditedFileIsShownAsEditedAndKept) {
    WriteBytes(exeDir_ / "help.txt", "My own help\r\nsecond line\r\n");
    HelppiSivu->FormActivate(HelppiSivu);
    EXPECT_EQ(Shown(), "My own help\nsecond line");
    WriteBytes(exeDir_ / "help.txt", "edited meanwhile\r\n");
    HelppiSivu->FormActivate(HelppiSivu);
    EXPECT_EQ(Shown(), "edited meanwhile");
    EXPECT_EQ(ReadBytes(exeDir_ / "help.txt"), "edited meanwhile\r\n");
}

// The built-in text as Shown() gives it, with no line end after the last line: lines "a" and "b"
// give "a\nb" here, but "a\r\nb\r\n" in the file.
std::string BuiltInText() {
    std::string text;
    for (std::size_t i = 0; i < BuiltInHelpLines().size(); ++i)
        text += (i == 0 ? "" : "\n") + BuiltInHelpLines()[i];
    return text;
}

struct EarlierFileCase {
    const char* name;
    std::function<std::string(const std::string&)> make; // from the file 1.1.0 wrote
    bool replaced;
};

// The search goes on behind the inserted text, so a replacement that contains the searched text,
// such as "a" by "aa", still ends. The searched text must not be empty, as an empty one is found
// everywhere and the loop would not stop.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The text 1.1.0 wrote is replaced by the present one, also with its line
// ends changed by an editor that changed nothing else; a text the user
// edited stays, shown as it is. The next activation changes nothing.
TEST_F(HelpWindow, AnEarlierVersionsOwnTextIsReplacedAndAnEditedOneKept) {
    const std::string written = ReadBytes(CADENSEND_SOURCE_DIR "/tests/app/data/help-written-by-1.1.0.txt");
    // Without the earlier text the cases below would be made from nothing, so the test stops here.
    ASSERT_FALSE(written.empty());
    const EarlierFileCase cases[] = {
        {"AsWritten", [](const std::string& text) { return text; }, true},
        {"WithLineFeedsOnly", [](const std::string& text) { return ReplaceAll(text, "\r\n", "\n"); }, true},
        {"AWordChanged",
         [](const std::string& text) { return ReplaceAll(text, "ftp.example.org", "ftp.my-own.example"); },
         false},
        {"ALineAdded", [](const std::string& text) { return text + "My notes\r\n"; }, false},
        {"ALineRemoved", [](const std::string& text) { return text.substr(2); }, false},
    };
    std::string present;
    for (const std::string& line : BuiltInHelpLines())
        present += line + "\r\n";
    for (const EarlierFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.make(written);
        WriteBytes(exeDir_ / "help.txt", file);
        // The expected view of a kept file: line ends reduced to line feeds, with the last one cut
        // off in the comparison below. "a\r\nb\r\n" becomes "a\nb\n" and then "a\nb".
        const std::string lines = ReplaceAll(file, "\r\n", "\n");
        // The second round starts from what the first left on disk, so a file just replaced must
        // be recognised as current and an edited one kept again.
        for (int activation = 0; activation < 2; ++activation) {
            HelppiSivu->FormActivate(HelppiSivu);
            EXPECT_EQ(ReadBytes(exeDir_ / "help.txt"), c.replaced ? present : file);
            EXPECT_EQ(Shown(), c.replaced ? BuiltInText() : lines.substr(0, lines.size() - 1));
        }
    }
    EXPECT_TRUE(boxes_.empty());
}

// The activation a closing box gives back is not the user's and brings no
// second box; the user's next one does. The window shows the built-in text.
TEST_F(HelpWindow, AFileThatCannotBeWrittenIsReportedOncePerActivationTheUserMakes) {
    // A folder that is not empty takes the file's place, so it can be neither opened for writing
    // nor replaced. Unlike a permission, this stops root as well.
    fs::create_directories(exeDir_ / "help.txt" / "x");
    HelppiSivu->HelppiMemo->setPlainText("before");
    BoxesTakeTheActivation();
    SendWindowEvent(HelppiSivu, QEvent::WindowActivate);
    // Lets the activation posted by the box arrive. If it counted as the user's, a second box
    // would be recorded here.
    Settle();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File access denied."});
    EXPECT_EQ(boxes_[0].Kind, vcl::TMessageKind::Error);
    // Compared inside EXPECT_TRUE, so that a failure does not print the whole help text twice.
    EXPECT_TRUE(Shown() == BuiltInText()) << "the built-in text is shown";

    // The user switches to another window and back.
    SendWindowEvent(HelppiSivu, QEvent::WindowDeactivate);
    SendWindowEvent(HelppiSivu, QEvent::WindowActivate);
    Settle();
    EXPECT_EQ(boxes_.size(), 2u);

    // "&Help" is the user's too.
    Form1->Help_Nappi->click();
    ASSERT_TRUE(WaitUntil([this] { return boxes_.size() >= 3; }, 10000));
    // The wait ends at the third box; settling gives a wrongly raised fourth the time to appear
    // before the exact count is checked.
    Settle();
    EXPECT_EQ(boxes_.size(), 3u);
    EXPECT_TRUE(Shown() == BuiltInText()) << "the built-in text is shown";
    EXPECT_FALSE(fs::exists(exeDir_ / "help.txt" / "x" / "help.txt"));
}

TEST_F(HelpWindow, AFileThatCannotBeReadKeepsTheViewAndIsReportedOnce) {
    WriteBytes(exeDir_ / "help.txt", "private\r\n");
    // Leaves the file to its owner alone, so that a reader with other rights is refused.
    fs::permissions(exeDir_ / "help.txt", fs::perms::owner_read | fs::perms::owner_write);
    HelppiSivu->HelppiMemo->setPlainText("before");
    BoxesTakeTheActivation();
    {
        // The guard's scope takes in Settle() too, because the activation given back by the box
        // must also meet the unreadable file. It ends before the checks.
        const TUnprivilegedFiles asNobody;
        SendWindowEvent(HelppiSivu, QEvent::WindowActivate);
        Settle();
    }
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File access denied."});
    // A failed read leaves the view as it was, unlike the failed write above, where the built-in
    // text is shown.
    EXPECT_EQ(Shown(), "before");
}

// Coming back to the window does not throw the reader back to the top.
TEST_F(HelpWindow, KeepsItsScrollPositionWhenActivatedAgain) {
    Form1->Help_Nappi->click();
    ASSERT_TRUE(WaitUntil([] { return !HelppiSivu->HelppiMemo->toPlainText().isEmpty(); }));
    QScrollBar* scroll = HelppiSivu->HelppiMemo->verticalScrollBar();
    // setValue() clamps to the maximum, so with a shorter range the position would not be 40 to
    // begin with.
    ASSERT_GT(scroll->maximum(), 40);
    scroll->setValue(40);
    SendWindowEvent(HelppiSivu, QEvent::WindowDeactivate);
    SendWindowEvent(HelppiSivu, QEvent::WindowActivate);
    EXPECT_EQ(scroll->value(), 40);

    // An edit made meanwhile is shown, at the same place.
    std::string edited = "Edited help\r\n";
    // Starts at 1 because the edited line takes the place of the first. The number of lines stays
    // the same, so position 40 still exists in the new text.
    for (std::size_t i = 1; i < BuiltInHelpLines().size(); ++i)
        edited += BuiltInHelpLines()[i] + "\r\n";
    WriteBytes(exeDir_ / "help.txt", edited);
    SendWindowEvent(HelppiSivu, QEvent::WindowDeactivate);
    SendWindowEvent(HelppiSivu, QEvent::WindowActivate);
    EXPECT_EQ(HelppiSivu->HelppiMemo->document()->firstBlock().text(), "Edited help");
    EXPECT_EQ(scroll->value(), 40);
}
} // namespace
