/*
 * Moves fields between the command line's optionals and the job's settings. ApplyOverrides puts
 * the given values into the job; KeepRemembered takes them out again, using the same optionals to
 * tell which fields were given. The two lists must cover the same fields: one that is applied but
 * not taken back would stay in the job that gets written.
 */
#include "joboverrides.h"

namespace {

// One field: the given value, or the source's when the field was given.
template <class T> void Take(const std::optional<T>& given, T& field) {
    // Tests whether a value is there, not the value itself: a given Keep of 0, Download of false
    // or empty AlsoAs still replaces the field.
    if (given)
        field = *given;
}

// Needs the remembered value from outside, because Take has overwritten the field and kept no
// copy.
template <class T> void TakeBack(const std::optional<T>& given, const T& remembered, T& field) {
    if (given)
        field = remembered;
}

} // namespace

// Fields that were not given stay as they are, so the job should hold the remembered settings
// beforehand. HostName and UserName have no field in TJobSettings and are not applied here.
void ApplyOverrides(const TJobOverrides& overrides, TJobSettings& job) {
    Take(overrides.LocalDir, job.LocalDir);
    Take(overrides.LocalFile, job.LocalFile);
    Take(overrides.HostDir, job.HostDir);
    Take(overrides.HostFile, job.HostFile);
    Take(overrides.Download, job.Download);
    Take(overrides.Interval, job.Interval);
    Take(overrides.Unit, job.Unit);
    Take(overrides.OnlyIfChanged, job.OnlyIfChanged);
    Take(overrides.Passive, job.Passive);
    Take(overrides.Encryption, job.Encryption);
    Take(overrides.Verify, job.Verify);
    Take(overrides.SpeedLimit, job.SpeedLimit);
    Take(overrides.SpeedTime, job.SpeedTime);
    // Publishing is filled field by field, so giving Keep alone leaves its other three settings in
    // place.
    Take(overrides.SettleSeconds, job.Publishing.SettleSeconds);
    Take(overrides.Utc, job.Publishing.Utc);
    Take(overrides.Keep, job.Publishing.Keep);
    Take(overrides.AlsoAs, job.Publishing.AlsoAs);
    Take(overrides.Protocol, job.Protocol);
    Take(overrides.IdentityFile, job.IdentityFile);
    Take(overrides.AtomicUpload, job.AtomicUpload);
    Take(overrides.KnownHostsFile, job.KnownHostsFile);
    Take(overrides.PinnedHostKey, job.PinnedHostKey);
}

// With "10" remembered and "5" given as the interval, the job goes back to "10", even if the field
// was edited in between. A field that was not given keeps its present value, so changes made
// during the run survive. The last two fields are copied back whether given or not.
void KeepRemembered(const TJobOverrides& overrides, const TJobSettings& remembered, TJobSettings& job) {
    TakeBack(overrides.LocalDir, remembered.LocalDir, job.LocalDir);
    TakeBack(overrides.LocalFile, remembered.LocalFile, job.LocalFile);
    TakeBack(overrides.HostDir, remembered.HostDir, job.HostDir);
    TakeBack(overrides.HostFile, remembered.HostFile, job.HostFile);
    TakeBack(overrides.Download, remembered.Download, job.Download);
    TakeBack(overrides.Interval, remembered.Interval, job.Interval);
    TakeBack(overrides.Unit, remembered.Unit, job.Unit);
    TakeBack(overrides.OnlyIfChanged, remembered.OnlyIfChanged, job.OnlyIfChanged);
    TakeBack(overrides.Passive, remembered.Passive, job.Passive);
    TakeBack(overrides.Encryption, remembered.Encryption, job.Encryption);
    TakeBack(overrides.Verify, remembered.Verify, job.Verify);
    TakeBack(overrides.SpeedLimit, remembered.SpeedLimit, job.SpeedLimit);
    TakeBack(overrides.SpeedTime, remembered.SpeedTime, job.SpeedTime);
    TakeBack(overrides.SettleSeconds, remembered.Publishing.SettleSeconds, job.Publishing.SettleSeconds);
    TakeBack(overrides.Utc, remembered.Publishing.Utc, job.Publishing.Utc);
    TakeBack(overrides.Keep, remembered.Publishing.Keep, job.Publishing.Keep);
    TakeBack(overrides.AlsoAs, remembered.Publishing.AlsoAs, job.Publishing.AlsoAs);
    TakeBack(overrides.Protocol, remembered.Protocol, job.Protocol);
    TakeBack(overrides.IdentityFile, remembered.IdentityFile, job.IdentityFile);
    TakeBack(overrides.AtomicUpload, remembered.AtomicUpload, job.AtomicUpload);
    // Never kept: they serve the run they were given for.
    job.KnownHostsFile = remembered.KnownHostsFile;
    job.PinnedHostKey = remembered.PinnedHostKey;
}
