/*
 * Settles the name for an upload named by time, from the server's answer and the latest time
 * already used. Numbered names are tried only when the name is taken and the clock went back;
 * otherwise the name stays as made.
 */
#include "takenname.h"

#include "nametemplate.h"
#include "serverfacts.h"
#include "shownname.h"

bool TakeFreeName(const TPublishPlan& plan, const std::string& hostDir, std::string& latestNamed,
                  TPlanServer& server, TFreeName& name, std::string& problem) {
    // Must be worked out before latestNamed moves up, or it would be true on every run. An equal
    // time counts as going back. After a run at 1200, those at 1100 and 1200 both count, as
    // latestNamed never falls.
    const bool clockBack = !latestNamed.empty() && plan.TimeKey <= latestNamed;
    if (plan.TimeKey > latestNamed)
        latestNamed = plan.TimeKey;
    const std::string made = name.HostFile;
    const TNameOnServer answer = server.Lookup(made);
    if (answer == TNameOnServer::ConnectionLost) {
        problem = "the connection closed while asking the server for " + made;
        return false;
    }
    if (answer == TNameOnServer::Free)
        return true;
    if (!clockBack) {
        // ServerPath stays empty, which tells the caller that the name is unchanged.
        name.SentUnder = " It replaced the " + made + " that was on the server.";
        return true;
    }
    std::string free;
    if (!FreeNumberedName(server, made, free, problem))
        return false;
    name.HostFile = free;
    name.ServerPath = ServerFileOf(hostDir, free);
    name.SentUnder =
        " Sent as " + free + ": the clock went back, and " + made + " was on the server already.";
    name.Status = "Uploading " + ShownName(plan.Source) + " as " + name.ServerPath +
                  " (the clock went back, and " + made + " is on the server already)...";
    return true;
}

bool FreeNumberedName(TPlanServer& server, const std::string& name, std::string& free, std::string& problem) {
    for (int number = kFirstNameNumber; number <= kLastNameNumber; ++number) {
        free = NumberedName(name, number);
        const TNameOnServer answer = server.Lookup(free);
        if (answer == TNameOnServer::Free)
            return true;
        // A lost connection ends the search at once, so that it is not reported as all names being
        // taken.
        if (answer == TNameOnServer::ConnectionLost) {
            problem = "the connection closed while asking the server for " + free;
            return false;
        }
    }
    problem = name + " and " + NumberedName(name, kFirstNameNumber) + " to " +
              NumberedName(name, kLastNameNumber) + " are all on the server already (the clock went back?)";
    return false;
}
