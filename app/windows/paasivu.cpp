/*
 * Builds the main window and handles what the user does in it: opening the dialogs, choosing a
 * file, showing and closing the window. The constructor makes the controls, wires buttons and job
 * callbacks to methods, then publishes callbacks through which the tray and history window reach
 * the window. The transfer itself is left to job_; its reports come back through the callbacks set
 * in ConnectJob. Several callbacks held outside the window capture it, so the destructor takes
 * them back.
 */
#include "paasivu.h"

#include "HelpText.h"
#include "datamodule.h"
#include "helppisivu_formi.h"
#include "hostfile.h"
#include "hosttiedot.h"
#include "jobnews.h"
#include "publishingdialog.h"
#include "shownname.h"
#include "tray.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/DblClickLabel.h"
#include "vcl/ErrorBox.h"
#include "vcl/ExitEvent.h"
#include "vcl/MessageBox.h"
#include "vcl/OpenDialog.h"
#include "vcl/ProgressBar64.h"
#include "vcl/StatusLabel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

// The constructor does not set this pointer, so code that can run during construction has to allow
// for null.
TForm1* Form1 = nullptr;

using vcl::Place;

// The order matters: CreateControls fills the raw control pointers that the later steps
// dereference, and EnableControls sets the first enabled state from the job once everything is
// wired.
TForm1::TForm1(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("Form1");
    setWindowTitle("Cadensend 1.1");
    setFont(vcl::WindowFont(11));
    setFixedSize(484, 305);
    CreateControls();
    SetTabOrder();
    ConnectHandlers();
    ConnectJob();
    FormCreate(this);
    EnableControls();
    Publish();
    // This callback goes through Form1 and not a captured pointer, hence the null test.
    vcl::SetTextWhileBoxOpen([](const std::string& text) {
        if (Form1 != nullptr)
            Form1->SetStatus(text);
    });
}

// The callbacks cleared here would otherwise outlive the window and call into a destroyed object.
TForm1::~TForm1() {
    vcl::SetTextWhileBoxOpen({});
    JobNews().Clear();
    TrayWindow = {};
}

// The tray and the history window follow the job through what it makes known.
void TForm1::Publish() {
    TJobNews& news = JobNews();
    // The state is put together afresh at each call, so a follower never reads a stored copy that
    // has gone out of date.
    news.State = [this] {
        TJobState state;
        state.RunInProgress = RunInProgress();
        state.Scheduled = job_.Scheduled();
        state.LastRunFailed = LastRunFailed();
        state.LastRunInPlainText = LastRunInPlainText();
        state.Status = vcl::ToStd(StatusBar->text());
        return state;
    };
    // These three go through click(), which does nothing on a disabled button. The rules in
    // EnableControls therefore hold for the tray as well, and its commands take the same path as
    // the user's own clicks.
    news.TransferNow = [this] { Upload_NOW_Button->click(); };
    news.Start = [this] { Start->click(); };
    news.Stop = [this] { Stop->click(); };
    TrayWindow.Show = [this](QObject* sender, int x, int y) {
        TrayIconClick(sender, Qt::LeftButton, QGuiApplication::keyboardModifiers(), x, y);
    };
    TrayWindow.Hide = [this] { hide(); };
    // Using close() leads through closeEvent, so closing from outside asks the same question about
    // a running transfer.
    TrayWindow.Close = [this] { close(); };
}

void TForm1::CreateControls() {
    Panel1 = Place(new QFrame(this), "Panel1", 0, 0, 484, 305);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);

    Text_Cadensend = Place(new vcl::TDblClickLabel("Cadensend 1.1", Panel1), "Text_Cadensend", 8, 8, 139, 24);
    Text_Cadensend->setFont(vcl::WindowFont(19, true));
    Start = Place(new QPushButton("&Start", Panel1), "Start", 16, 48, 37, 25);
    Start->setToolTip("Start timer");
    HostTiedot_Nappi =
        Place(new QPushButton("&Host information", Panel1), "HostTiedot_Nappi", 60, 48, 85, 25);
    Help_Nappi = Place(new QPushButton("&Help", Panel1), "Help_Nappi", 154, 48, 69, 25);
    Stop = Place(new QPushButton("S&top", Panel1), "Stop", 16, 80, 37, 25);
    Stop->setToolTip("Stop timer");
    Upload_NOW_Button = Place(new QPushButton("&Transfer now", Panel1), "Upload_NOW_Button", 60, 80, 85, 25);

    // Positions are relative to the parent: Upload at 0, 12 in this panel appears at 154, 78 in
    // Panel1.
    Panel2 = Place(new QFrame(Panel1), "Panel2", 154, 66, 103, 57);
    Panel2->setFrameShape(QFrame::NoFrame);
    Upload = vcl::AtLeastItsText(Place(new QRadioButton("Upload", Panel2), "Upload", 0, 12, 113, 17));
    Download = vcl::AtLeastItsText(Place(new QRadioButton("Download", Panel2), "Download", 0, 28, 111, 15));
    DirectionGroup = new QButtonGroup(Panel2);
    DirectionGroup->addButton(Upload);
    DirectionGroup->addButton(Download);
    Upload->setChecked(true);

    Text_Upload_Every =
        vcl::PlaceLabel(new QLabel("Transfer every", Panel1), "Text_Upload_Every", 328, 24, 68, 13);
    // Together with Minute checked below, the window starts out with an interval of ten minutes.
    TimeBetweenUploads = Place(new QLineEdit("10", Panel1), "TimeBetweenUploads", 360, 40, 33, 21);
    Second = vcl::AtLeastItsText(Place(new QRadioButton("Second", Panel1), "Second", 400, 24, 65, 17));
    Minute = vcl::AtLeastItsText(Place(new QRadioButton("Minute", Panel1), "Minute", 400, 40, 57, 17));
    Hour = vcl::AtLeastItsText(Place(new QRadioButton("Hour", Panel1), "Hour", 400, 56, 49, 17));
    // Second, Minute and Hour exclude one another through this group; the direction buttons have
    // their own, so choosing a unit never changes the direction.
    UnitGroup = new QButtonGroup(Panel1);
    UnitGroup->addButton(Second);
    UnitGroup->addButton(Minute);
    UnitGroup->addButton(Hour);
    Minute->setChecked(true);
    Muuttunut = vcl::AtLeastItsText(
        Place(new QCheckBox("Transfer only if file changed", Panel1), "Muuttunut", 318, 80, 159, 17));

    Text_Local_Dir = vcl::PlaceLabel(new QLabel("Local Dir:", Panel1), "Text_Local_Dir", 8, 128, 45, 13);
    LocalDir = Place(new QLineEdit(Panel1), "LocalDir", 8, 144, 121, 21);
    ChooseFile_Button = Place(new QPushButton("&Choose file", Panel1), "ChooseFile_Button", 136, 142, 63, 25);
    Text_LocalFile = vcl::PlaceLabel(new QLabel("Local File:", Panel1), "Text_LocalFile", 8, 176, 48, 13);
    LocalFile = Place(new QLineEdit(Panel1), "LocalFile", 8, 192, 121, 21);
    Text_Host_Dir = vcl::PlaceLabel(new QLabel("Host Dir:", Panel1), "Text_Host_Dir", 304, 128, 41, 13);
    HostDir = Place(new QLineEdit(Panel1), "HostDir", 304, 144, 121, 21);
    Text_Host_File = vcl::PlaceLabel(new QLabel("Host File:", Panel1), "Text_Host_File", 304, 176, 44, 13);
    HostFile = Place(new QLineEdit(Panel1), "HostFile", 304, 192, 121, 21);
    // Beside the local file, whose pattern the options go with.
    Options_Button = Place(new QPushButton("&Options...", Panel1), "Options_Button", 136, 190, 63, 25);
    Text_Status = vcl::PlaceLabel(new QLabel("Status:", Panel1), "Text_Status", 12, 224, 33, 13);

    Panel3 = Place(new QFrame(Panel1), "Panel3", 10, 238, 463, 55);
    Panel3->setFrameShape(QFrame::Box);
    Panel3->setFrameShadow(QFrame::Plain);
    // The status line may not run under "Next upload in:".
    StatusBar = static_cast<vcl::TStatusLabel*>(
        vcl::PlaceLabel(new vcl::TStatusLabel(Panel3, 296 - 6 - 2), "StatusBar", 6, 8, 0, 13));
    Text_Next_Upload =
        vcl::PlaceLabel(new QLabel("Next upload in:", Panel3), "Text_Next_Upload", 296, 8, 71, 13);
    Next_Upload = vcl::PlaceLabel(new QLabel("No timer active.", Panel3), "Next_Upload", 370, 8, 74, 13);
    ProgressBar = Place(new vcl::TProgressBar64(Panel3), "ProgressBar", 6, 30, 447, 16);
    // The empty range is only a starting point; the job sets the real one through OnProgressMin
    // and OnProgressMax.
    ProgressBar->SetMin(0);
    ProgressBar->SetMax(0);
}

// The order of the tab indexes within each parent, nested panels in their
// parent's place.
void TForm1::SetTabOrder() {
    QWidget* const order[] = {Start,
                              HostTiedot_Nappi,
                              Stop,
                              Upload_NOW_Button,
                              LocalDir,
                              LocalFile,
                              ChooseFile_Button,
                              HostDir,
                              HostFile,
                              TimeBetweenUploads,
                              Second,
                              Minute,
                              Hour,
                              Upload,
                              Download,
                              Muuttunut,
                              Help_Nappi,
                              Options_Button};
    // Each call links one control to the one before it, so the loop starts at 1 and must run from
    // front to back to form a single chain.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TForm1::ConnectHandlers() {
    // The clicked button is handed to the handler as its sender. Naming the window as context ends
    // the connection when the window is destroyed.
    auto bind = [this](QPushButton* button, void (TForm1::*handler)(QObject*)) {
        QObject::connect(button, &QPushButton::clicked, this,
                         [this, button, handler] { vcl::RunHandler([&] { (this->*handler)(button); }); });
    };
    // Start and Transfer now are bound to StartClicked and TransferNowClicked, not to the public
    // StartClick and Upload_NOW_ButtonClick.
    bind(Start, &TForm1::StartClicked);
    bind(HostTiedot_Nappi, &TForm1::HostTiedot_NappiClick);
    bind(Help_Nappi, &TForm1::Help_NappiClick);
    bind(Stop, &TForm1::StopClick);
    bind(Upload_NOW_Button, &TForm1::TransferNowClicked);
    bind(ChooseFile_Button, &TForm1::ChooseFile_ButtonClick);
    bind(Options_Button, &TForm1::Options_ButtonClick);
    Text_Cadensend->OnDblClick = [this](QObject* sender) { Text_CadensendDblClick(sender); };
    vcl::SetOnExit(LocalFile, [this](QObject* sender) { LocalFileExit(sender); });
}

// A status may carry a name or a reply from outside; the label, the tray's
// tip and whoever listens get it as one line.
void TForm1::SetStatus(const std::string& text) {
    const std::string shown = ShownName(text);
    StatusBar->SetText(vcl::FromStd(shown));
    // Calling an empty std::function throws, and a listener is optional.
    if (OnStatus)
        OnStatus(shown);
}

void TForm1::FormCreate(QObject*) {
    // The flag is a global that ConnectData hands to the job's clock, so it is reset here before
    // any schedule can use it.
    Timer_Running = false;
}

void TForm1::Help_NappiClick(QObject*) {
    HelppiSivu->ShowHelp();
}

void TForm1::Options_ButtonClick(QObject*) {
    // The QPointer turns null if the dialog is ever deleted, in which case the next click builds
    // and connects a new one.
    if (PublishingDialog.isNull()) {
        PublishingDialog = new TPublishingDialog(this);
        // Only accepting the dialog changes Publishing; a cancelled dialog leaves the job's
        // options as they were.
        QObject::connect(PublishingDialog.data(), &QDialog::accepted, this,
                         [this] { Publishing = PublishingDialog->Options(); });
    }
    // Clicking the button again while the dialog is open must not overwrite edits that have not
    // been accepted yet.
    if (!PublishingDialog->isVisible())
        PublishingDialog->SetOptions(Publishing);
    PublishingDialog->ShowDialog();
}

void TForm1::Text_CadensendDblClick(QObject*) {
    vcl::ShowMessage("Cadensend 1.1\n\nVarnle Software");
}

void TForm1::ChooseFile_ButtonClick(QObject*) {
    Data->Choose_File->Execute();
    // The result of Execute is not looked at; an empty name is what counts as no choice, and then
    // all fields stay untouched.
    const std::string path = Data->Choose_File->FileName;
    if (path.empty())
        return;
    // "/home/a/x.txt" gives "x.txt" and "/home/a". For "/x.txt" the slash is at 0, so one
    // character is kept and the directory is "/" instead of empty. Without a slash the whole path
    // is the name and the directory is empty.
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string directory;
    if (slash != std::string::npos)
        directory = path.substr(0, slash == 0 ? 1 : slash);
    LocalFile->setText(vcl::FromStd(name));
    LocalDir->setText(vcl::FromStd(directory));
    // The chosen name also replaces whatever stood in the host file field; the host directory is
    // left alone.
    HostFile->setText(vcl::FromStd(name));
    // This handler normally runs when the user leaves the local file field, which setting the text
    // from code does not do, so it is called directly.
    LocalFileExit(this);
}

void TForm1::HostTiedot_NappiClick(QObject*) {
    // Runs before the dialog opens so that it shows the host and user from the host file.
    Get_Hostname();
    Form2->ShowDialog();
}

// Fills both fields or neither: when ReadHostFile fails, what the dialog holds stays. When it
// succeeds, the file's values replace anything typed there. TransferNow calls this too before each
// run.
void TForm1::Get_Hostname() {
    std::string host;
    std::string user;
    if (!ReadHostFile(host, user))
        return;
    Form2->HostName->setText(vcl::FromStd(host));
    Form2->UserName->setText(vcl::FromStd(user));
}

// This handler is bound to no event and called by nothing. It stays because
// the main window's set of published handlers is fixed: it is an older
// transfer tick, replaced by TData::AjastinTimer.
void TForm1::AjastinTimer(QObject*) {
    UPLOAD_NOW("upload");
}

// A click on the tray icon, or "Show" in its menu.
void TForm1::TrayIconClick(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    // A plain show() would leave a minimized window minimized.
    if (isMinimized())
        showNormal();
    else
        show();
    // A window that is already visible may lie behind others, so it is brought to the front and
    // given the focus as well.
    raise();
    activateWindow();
}

void TForm1::showEvent(QShowEvent* event) {
    // Centring happens at the first show only, so a window brought back from the tray keeps the
    // place the user gave it.
    if (!placed_) {
        vcl::CenterOnScreen(this);
        placed_ = true;
    }
    QWidget::showEvent(event);
}

// Closing the main window ends the program, whatever other windows show,
// unless the user chose to keep a running schedule in the tray. A running
// job is given up only when the user agrees: the terminated flag makes the
// transfer's wait abort it, so the server sees an upload broken off and a
// download leaves the old local file.
void TForm1::closeEvent(QCloseEvent* event) {
    // The terminated flag is tested first, so once the program is ending TakeToTray is not even
    // called and the window cannot slip into the tray.
    if (!vcl::ApplicationTerminated() && Tray != nullptr && Tray->TakeToTray()) {
        event->ignore();
        return;
    }
    // Answering no ignores the event, which leaves both the window and the transfer as they were.
    if (job_.JobRunning() && !vcl::ApplicationTerminated()) {
        if (!vcl::AskYesNo("A transfer is running. Stop it and quit?")) {
            event->ignore();
            return;
        }
        // Marks the run as given up by choice, which EndRunRecord then records as Abandoned and
        // not as Failed.
        job_.Transfer().Abandon();
    }
    // Set before quitting, so that a further close event passes straight through, without the tray
    // or a second question.
    vcl::SetApplicationTerminated(true);
    event->accept();
    QCoreApplication::quit();
}
