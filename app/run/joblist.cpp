/*
 * Prints the jobs as a table of aligned columns. Each job becomes a TRow of finished texts, built
 * from the last record of its history and the service state passed in; only then are the widths
 * measured and the lines written, since a width depends on all rows.
 */
#include "joblist.h"

#include "historyline.h"

#include <algorithm>
#include <ctime>
#include <iomanip>

namespace {

// Gives an empty text when the time cannot be converted to local time.
std::string LocalTime(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[32] = "";
    if (::localtime_r(&time, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// A status text on one line of the listing.
std::string OneLine(std::string text) {
    // Replaces byte for byte; the cast keeps UTF-8 bytes above 0x7f from looking negative and
    // being blanked.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return text;
}

struct TRow {
    std::string Job;
    std::string LastRun;
    std::string Result;
    std::string Service;
    std::string Text;
};

TRow RowOf(const TFileLocations& program, const std::string& job, const std::string& service) {
    const std::optional<TRunRecord> last = LastRunOf(program, job);
    // A job without a record still gets a row.
    if (!last)
        return {job, "never", "-", service, ""};
    return {job, LocalTime(last->Start), RunResultName(last->Result), service, OneLine(last->Text)};
}

} // namespace

void PrintJobList(const TFileLocations& program, const std::vector<std::string>& jobs,
                  const std::vector<std::string>& unitStates, std::ostream& out) {
    if (jobs.empty()) {
        out << "No jobs in " << JobsFolder(program) << ".\n";
        return;
    }
    std::vector<TRow> rows = {{"JOB", "LAST RUN", "RESULT", "SERVICE", "STATUS"}};
    // unitStates runs parallel to jobs; a job beyond its end shows "unknown".
    for (std::size_t i = 0; i < jobs.size(); ++i)
        rows.push_back(RowOf(program, jobs[i], i < unitStates.size() ? unitStates[i] : "unknown"));
    std::size_t jobWidth = 0;
    std::size_t runWidth = 0;
    std::size_t resultWidth = 0;
    std::size_t serviceWidth = 0;
    for (const TRow& row : rows) {
        jobWidth = std::max(jobWidth, row.Job.size());
        runWidth = std::max(runWidth, row.LastRun.size());
        resultWidth = std::max(resultWidth, row.Result.size());
        serviceWidth = std::max(serviceWidth, row.Service.size());
    }
    for (const TRow& row : rows) {
        std::string line;
        // The heading is among the measured rows, so width is at least the text's size and the
        // subtraction cannot wrap. JOB in a column of width 5 gets 5 - 3 + 2 = 4 spaces.
        const auto column = [&line](const std::string& text, std::size_t width) {
            line += text + std::string(width - text.size() + 2, ' ');
        };
        column(row.Job, jobWidth);
        column(row.LastRun, runWidth);
        column(row.Result, resultWidth);
        column(row.Service, serviceWidth);
        line += row.Text;
        // An empty status would otherwise leave the padding at the line's end.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    }
}
