// Runs the built postgen as a child process for the command-line tests: in a
// given directory, optionally as another user or with a file size limit,
// with its standard output and error collected. A run can also be started
// and collected separately, so that a test can act while postgen works.
#pragma once

#include "tool_test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#ifndef POSTGEN_BINARY
#error "POSTGEN_BINARY must name the built postgen program"
#endif

struct RunResult {
    int status = -1;  // exit status, -1 when postgen did not exit normally
    std::string out;
    std::string err;
};

// A user the tests may run postgen as.
struct TestUser {
    uid_t uid;
    gid_t gid;
};

struct RunSettings {
    // Non-zero: every file of the child stops growing at this size, as on a
    // full disk.
    rlim_t file_size_limit = 0;
    // Set: the child drops to this user before it starts postgen (the test
    // must run as root).
    std::optional<TestUser> user;
};

// The unprivileged user "nobody", or none when this process is not root
// (then it cannot run anything as another user, and is unprivileged itself).
inline std::optional<TestUser> unprivileged_user()
{
    if (::geteuid() != 0) return std::nullopt;
    const struct passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) return TestUser{65534, 65534};
    return TestUser{entry->pw_uid, entry->pw_gid};
}

// Gives `path` to `user` (nothing when there is none: the file stays ours).
inline void give_to(const std::string& path, const std::optional<TestUser>& user)
{
    if (user && ::chown(path.c_str(), user->uid, user->gid) != 0) ADD_FAILURE() << "cannot chown " << path;
}

// A postgen child started in `cwd`; wait() collects it.
class PostgenProcess {
public:
    PostgenProcess(const std::vector<std::string>& args, const std::string& cwd, const RunSettings& settings = {})
        : out_path_(cwd + "/.stdout"), err_path_(cwd + "/.stderr")
    {
        pid_ = ::fork();
        if (pid_ == 0) exec_child(args, cwd, settings);
        if (pid_ < 0) ADD_FAILURE() << "fork failed";
    }
    PostgenProcess(const PostgenProcess&) = delete;
    PostgenProcess& operator=(const PostgenProcess&) = delete;
    ~PostgenProcess()
    {
        if (!collected_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // Waits for the child to end and returns what it printed and its status.
    RunResult wait()
    {
        RunResult result;
        int wait_status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &wait_status, 0) == pid_ && WIFEXITED(wait_status)) {
            result.status = WEXITSTATUS(wait_status);
        }
        collected_ = true;
        result.out = read_file(out_path_);
        result.err = read_file(err_path_);
        std::remove(out_path_.c_str());
        std::remove(err_path_.c_str());
        return result;
    }

private:
    [[noreturn]] void exec_child(const std::vector<std::string>& args, const std::string& cwd,
                                 const RunSettings& settings)
    {
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(121);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (settings.file_size_limit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = settings.file_size_limit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (settings.user) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(settings.user->gid, settings.user->gid,
                                                             settings.user->gid) != 0 ||
                ::setresuid(settings.user->uid, settings.user->uid, settings.user->uid) != 0) {
                ::_exit(123);
            }
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(POSTGEN_BINARY));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(POSTGEN_BINARY, argv.data());
        ::_exit(122);
    }

    pid_t pid_ = -1;
    bool collected_ = false;
    std::string out_path_;
    std::string err_path_;
};

// Runs postgen with `args` in directory `cwd` to its end.
inline RunResult run_postgen(const std::vector<std::string>& args, const std::string& cwd,
                             const RunSettings& settings = {})
{
    PostgenProcess process(args, cwd, settings);
    return process.wait();
}
