/*
 * Recognises a help file that the program itself once wrote, so that it can be replaced without
 * losing a text the user edited. The old text is kept as a list of lines, the same form in which
 * TTextFileReader::ReadAllLines returns a file, and the two are compared for exact equality.
 * THelppiSivu::LoadHelpFile asks the question each time it has read the file: a match makes it
 * write the present text, anything else is shown as it stands.
 */
#include "EarlierHelpTexts.h"

namespace {

// The text of 1.1.0, the first build for this platform, as it wrote it
// (its home page included, whatever the present one is).
std::vector<std::string> HelpOf110() {
    // These strings are data to compare with, not text to improve. Correcting "emediately",
    // bringing a version or an address up to date, or tidying the blanks before a tab would make
    // untouched files of that version look edited, and they would then be kept for good. The empty
    // entries count as well: the list has 120 lines, the last three of them empty, and a file with
    // one line fewer does not match. The ranges in the comments below are positions in that list,
    // counted from 1.
    return {
        // 1-6: title
        "",
        "Cadensend 1.1 - Help File 22.9.1998",
        "Varnle Software - https://cadensend.example.org/",
        "",
        "",
        "",
        // 7-20: contents
        "\t1. Introduction",
        "\t2. Disclaimer",
        "\t3. Installation",
        "\t4. How to use Cadensend",
        "   \t 4.1 Running Cadensend for the first time",
        "\t 4.2 To transfer a file emediately",
        "\t 4.3 To use timed transfers",
        "\t5. System requirements",
        "\t6. Contact information",
        "\t7. Future versions",
        "\t8. What's new",
        "",
        "",
        "",
        // 21-31: introduction (line 26 starts with a blank before its tab)
        "1. Introduction",
        "",
        "\tI wrote Cadensend because I needed an easy way to keep one file on an",
        "\tFTP server up to date without uploading it by hand again and again.",
        "\tCadensend transfers a file continuously, at an interval you choose",
        " \tyourself: every few seconds, minutes or hours. It suits, for example,",
        "\tpictures from a web camera or a web page that is edited all the time.",
        "\tIf you want, Cadensend can also tell whether the file has changed since",
        "\tthe last transfer and upload it only when it has.",
        "",
        "",
        // 32-41: disclaimer
        "2. Disclaimer",
        "",
        "\tCadensend is free to use. You may also give it to others on any",
        "\tmedium you like (a disk, a CD, the Internet...), as long as you pass",
        "\tit on unchanged.",
        "",
        "\tI take no responsibility for any damage that Cadensend may cause to",
        "\tyour files, your computer or anything else. Use it at your own risk.",
        "",
        "",
        // 42-48: installation
        "3. Installation",
        "",
        "\tNothing needs installing: just unpack the program's files and start",
        "\tCadensend. I recommend unpacking them into a directory of their own,",
        "\tbecause Cadensend keeps its help and settings files beside itself.",
        "",
        "",
        // 49-61: first run
        "4. How to use Cadensend",
        "",
        "\t4.1 Running Cadensend for the first time",
        "",
        "\t\tFirst click the \"Host information\" button. In the window that",
        "\t\topens, enter the host (the FTP server) you want to transfer your",
        "\t\tfiles to, for example ftp.example.org",
        "",
        "\t\tThen enter your user name and password and click \"Ok\". Cadensend",
        "\t\tsaves the host address and your user name, so the next time you",
        "\t\tstart it you only have to give your password again. The password",
        "\t\titself is never saved anywhere.",
        "",
        // 62-72: immediate transfer
        "\t4.2 To transfer a file emediately",
        "",
        "\t\tWhen the host information is entered, click the \"Choose file\"",
        "\t\tbutton and choose the file you want to transfer, or type the",
        "\t\tdirectories and the file names into the \"Local Dir\", \"Local File\",",
        "\t\t\"Host Dir\" and \"Host File\" fields yourself. Then click the",
        "\t\t\"Transfer now\" button and the file goes to the host.",
        "",
        "\t\tTo download a file from the host instead, check the \"Download\"",
        "\t\tbutton and type the file name and the directory into the fields.",
        "",
        // 73-89: timed transfers
        "\t4.3 To use timed transfers",
        "",
        "\t\tChoose the file with the \"Choose file\" button or type it into the",
        "\t\tfields, just as above. Then enter the interval in the field under",
        "\t\t\"Transfer every\" and choose \"Second\", \"Minute\" or \"Hour\".",
        "\t\tNow click the \"Start\" button and the timer is active: Cadensend",
        "\t\ttransfers the file each time the interval has passed, and \"Next",
        "\t\tupload in:\" shows how long it is until the next transfer.",
        "",
        "\t\tThe \"Stop\" button stops the timer. For a timed download, check the",
        "\t\t\"Download\" button and type the file name and the directory into",
        "\t\tthe fields before you click \"Start\".",
        "",
        "\t\tIf you want the file to be transferred only when it has changed,",
        "\t\ttick the check box \"Transfer only if file changed\".",
        "",
        "",
        // 90-95: system requirements
        "5. System requirements",
        "",
        "\tCadensend has been tested on the following system:",
        "\tDebian 12 (bookworm) with Qt 6.",
        "",
        "",
        // 96-104: contact information
        "6. Contact information",
        "",
        "\tVarnle Software homepage at address: https://cadensend.example.org/",
        "\tEmail: cadensend@example.org",
        "",
        "\tIf you find a bug in Cadensend or have a suggestion for it, please",
        "\ttell me. All feedback is welcome.",
        "",
        "",
        // 105-113: future versions
        "7. Future versions",
        "",
        "\tFuture versions of Cadensend are going to get at least the following",
        "\tproperties:",
        "",
        "\t\t- Multiple file transfer",
        "\t\t- Multiple host-support",
        "",
        "",
        // 114-120: what's new
        "8. What's new",
        "",
        "\tv1.1 A bug fixed with the transfer only if file changed",
        "\tv1.0 First public release",
        "",
        "",
        "",
    };
}

} // namespace

// When the built-in help text changes, the text it replaces has to be added here, or files holding
// it will pass for the user's own. The present text must stay out of the list: LoadHelpFile would
// then find a match and write the file again at every load.
const std::vector<std::vector<std::string>>& EarlierHelpTexts() {
    // Built at the first call and kept until the program ends, so the reference returned stays
    // valid and the lines are not copied for each comparison. The outer braces make a list of
    // texts, at present with one element; a further text is one more element.
    static const std::vector<std::vector<std::string>> texts = {HelpOf110()};
    return texts;
}

// Line ends play no part, because the reader has removed them: a copy converted from CR LF to LF
// still matches. Blanks, tabs and letter case do count, so one blank added at the end of a line
// makes the file the user's.
bool IsEarlierHelpText(const std::vector<std::string>& lines) {
    // Comparing two vectors looks at their sizes first, so a file with a line added or removed is
    // turned down before a string is compared.
    for (const std::vector<std::string>& text : EarlierHelpTexts())
        if (lines == text)
            return true;
    // An empty file ends here too: it reads as no lines at all, which equals no listed text, and
    // so it is left empty and not filled with the help again.
    return false;
}
