#include "joblist.h"

#include "historyline.h"
#include "historylog.h"
#include "jobname.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <iomanip>

namespace {

constexpr const char* kSuffix = ".ini";

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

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
    const TFileLocations own = JobFileLocations(program, job);
    const std::vector<TRunRecord> last = THistoryLog(own.StateDir + "cadensend.log").Recent(1);
    if (last.empty())
        return {job, "never", "-", service, ""};
    return {job, LocalTime(last.front().Start), RunResultName(last.front().Result), service,
            OneLine(last.front().Text)};
}

} // namespace

std::vector<std::string> JobNames(const TFileLocations& program) {
    std::vector<std::string> names;
    const std::string folder = JobsFolder(program);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    const std::size_t suffix = std::char_traits<char>::length(kSuffix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        if (file.size() <= suffix || file.compare(file.size() - suffix, suffix, kSuffix) != 0)
            continue;
        const std::string name = file.substr(0, file.size() - suffix);
        if (IsJobName(name) && IsRegularFile(folder + file))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void PrintJobList(const TFileLocations& program, const std::vector<std::string>& jobs,
                  const std::vector<std::string>& unitStates, std::ostream& out) {
    if (jobs.empty()) {
        out << "No jobs in " << JobsFolder(program) << ".\n";
        return;
    }
    std::vector<TRow> rows = {{"JOB", "LAST RUN", "RESULT", "SERVICE", "STATUS"}};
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
        const auto column = [&line](const std::string& text, std::size_t width) {
            line += text + std::string(width - text.size() + 2, ' ');
        };
        column(row.Job, jobWidth);
        column(row.LastRun, runWidth);
        column(row.Result, resultWidth);
        column(row.Service, serviceWidth);
        line += row.Text;
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    }
}
