// The faults of the world around postgen, one row each: a full or read-only
// output directory, a full disk under the configuration, the configuration
// edited while postgen runs, the image shrinking while it is hashed. Every
// row ends with its exit status and message, no partial file, and the
// configuration as it must be. Full disks are small tmpfs mounts in a
// private mount namespace of this test process (they vanish with it); rows
// that need one, or another user, are skipped where that is impossible.
#include "postgen_runner.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

const char* const kKey = "36d91154043f52502b8680e0236ec8fa722b0c3a6230115697b20263475998d3";

// Mounts a tmpfs of `size` ("8k") at `path`, inside a mount namespace of this
// process made private on first use. False when this process may not.
bool mount_tmpfs(const std::string& path, const char* size)
{
    static const bool private_namespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const std::string options = std::string("size=") + size + ",mode=0777";
    return private_namespace && ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Bytes the process `pid` has read so far, or -1 when it is gone.
long long bytes_read(pid_t pid)
{
    const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
    const size_t at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

// Stops `pid` while it has read more than 1 MiB but less than half of the
// `image_size`-byte image (the configuration, read first, is far smaller).
// True when caught there; the process is then stopped. Otherwise it runs on.
bool stop_while_hashing(pid_t pid, uint64_t image_size)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const long long read = bytes_read(pid);
        if (read < 0) return false;
        if (read > (1 << 20)) {
            ::kill(pid, SIGSTOP);
            int status = 0;
            if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return false;
            if (static_cast<uint64_t>(bytes_read(pid)) < image_size / 2) return true;
            ::kill(pid, SIGCONT);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// The files of one row: the example configuration and image, an output
// directory, and the mounts the row asked for.
struct Scene {
    ScratchDir dir;
    std::vector<std::string> mounts;
    std::string original_config;

    Scene()
    {
        ::chmod(dir.path().c_str(), 0755);
        for (const char* sub : {"out", "full", "ro", "big"}) std::filesystem::create_directory(dir / sub);
        ::chmod((dir / "out").c_str(), 0777);
        std::filesystem::copy_file(std::string(POSTGEN_EXAMPLES_DIR) + "/firmware.bin", dir / "image.bin");
        ::chmod((dir / "image.bin").c_str(), 0644);
    }
    ~Scene()
    {
        for (const std::string& path : mounts) ::umount2(path.c_str(), MNT_DETACH);
    }

    // Mounts a tmpfs of `size` on the subdirectory `name`; false when
    // impossible here.
    bool small_disk(const std::string& name, const char* size)
    {
        if (!mount_tmpfs(dir / name, size)) return false;
        mounts.push_back(dir / name);
        return true;
    }

    // Puts the example configuration at `path` (relative), padded with a
    // comment to `size` bytes when given.
    void place_config(const std::string& path, size_t size = 0)
    {
        std::string text = read_file(std::string(POSTGEN_EXAMPLES_DIR) + "/post.ini");
        if (size > text.size() + 3) text += "# " + std::string(size - text.size() - 3, 'x') + "\n";
        write_file(dir / path, text);
        ::chmod((dir / path).c_str(), 0644);
        original_config = text;
    }

    // Fills the disk holding `directory` up to its last byte.
    void fill(const std::string& directory)
    {
        std::ofstream filler(dir / (directory + "/filler"), std::ios::binary);
        const std::string page(4096, 'f');
        while (filler.write(page.data(), std::streamsize(page.size()))) {
        }
    }
};

struct FaultRow {
    const char* fault;
    std::vector<std::string> args;
    // Sets the scene up; false when it cannot be had here (the row is skipped).
    std::function<bool(Scene&)> arrange;
    // Done while postgen is stopped in the middle of hashing; none: no stop.
    std::function<void(Scene&)> while_hashing;
    bool unprivileged;  // run postgen as a user that directory modes bind
    int status;
    std::vector<std::string> messages;
    std::vector<std::string> absent;   // files that must not exist afterwards
    std::string config;                // the configuration file
    bool config_edited = false;        // it must hold the edit made meanwhile
};

const std::string kEdit = "# edited while postgen ran\n";

// A 3 GiB image without data (a tmpfs reads its holes without caching them),
// long enough to be caught while it is hashed.
bool big_image(Scene& scene, const std::string& config)
{
    if (!scene.small_disk("big", "4g")) return false;
    scene.place_config(config);
    const int fd = ::open((scene.dir / "big/image.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    const bool sized = fd >= 0 && ::ftruncate(fd, off_t(3) << 30) == 0;
    if (fd >= 0) ::close(fd);
    return sized;
}

std::vector<FaultRow> fault_rows()
{
    using Args = std::vector<std::string>;
    const Args keyed_to_full{"-i", "image.bin", "-c", "post.ini", "-o", "full/post.bin", "-p", kKey};
    const Args generating{"-i", "image.bin", "-c", "full/post.ini", "-o", "out/post.bin"};
    const std::string key_not_stored = "[ERROR] save private key into configure file(full/post.ini) failed.\n";
    return {
        {"output directory full when the post file is written",
         keyed_to_full,
         [](Scene& s) {
             s.place_config("post.ini");
             return s.small_disk("full", "4k");  // room for the 32-byte hash file only
         },
         nullptr, false, 7,
         {"[ERROR] write output file(full/post.bin) error.\n", "[ERROR] save as binary file(full/post.bin) error.\n"},
         {"full/post.bin"}, "post.ini"},
        {"output directory full from the start",
         keyed_to_full,
         [](Scene& s) {
             s.place_config("post.ini");
             if (!s.small_disk("full", "8k")) return false;
             s.fill("full");
             return true;
         },
         nullptr, false, 5, {"[ERROR] save as binary file(full/public_key_hash.bin) failed...\n"},
         {"full/public_key_hash.bin", "full/post.bin"}, "post.ini"},
        {"output directory read-only",
         {"-i", "image.bin", "-c", "post.ini", "-o", "ro/post.bin", "-p", kKey},
         [](Scene& s) {
             s.place_config("post.ini");
             return ::chmod((s.dir / "ro").c_str(), 0555) == 0;
         },
         nullptr, true, 5, {"[ERROR] save as binary file(ro/public_key_hash.bin) failed...\n"},
         {"ro/public_key_hash.bin", "ro/post.bin"}, "post.ini"},
        {"configuration's disk full when the new key is stored",
         generating,
         [](Scene& s) {
             if (!s.small_disk("full", "8k")) return false;
             s.place_config("full/post.ini");
             s.fill("full");
             return true;
         },
         nullptr, false, 4, {key_not_stored}, {"out/post.bin", "out/public_key_hash.bin"}, "full/post.ini"},
        {"configuration's disk full, its directory read-only (rewritten in place)",
         generating,
         [](Scene& s) {
             if (!s.small_disk("full", "8k")) return false;
             s.place_config("full/post.ini", 4050);  // one page now, two with the key
             s.fill("full");
             return ::chmod((s.dir / "full").c_str(), 0555) == 0;
         },
         nullptr, true, 4, {key_not_stored}, {"out/post.bin", "out/public_key_hash.bin"}, "full/post.ini"},
        {"configuration edited between its load and the key's save",
         {"-i", "big/image.bin", "-c", "post.ini", "-o", "out/post.bin"},
         [](Scene& s) { return big_image(s, "post.ini"); },
         [](Scene& s) { write_file(s.dir / "post.ini", s.original_config + kEdit); }, false, 4,
         {"[ERROR] save private key into configure file(post.ini) failed.\n"},
         {"out/post.bin", "out/public_key_hash.bin"}, "post.ini", true},
        {"image shrinking while it is hashed",
         {"-i", "big/image.bin", "-c", "post.ini", "-o", "out/post.bin"},
         [](Scene& s) { return big_image(s, "post.ini"); },
         [](Scene& s) { ASSERT_EQ(::truncate((s.dir / "big/image.bin").c_str(), off_t(1) << 20), 0); }, false, 2,
         {"[ERROR] read file(big/image.bin) failed.\n"}, {"out/post.bin", "out/public_key_hash.bin"}, "post.ini"},
    };
}

// Runs the row's postgen, stopping it mid-hash for `while_hashing`. Returns
// false when the moment was missed (postgen then ran to its end).
bool run_row(const FaultRow& row, Scene& scene, const RunSettings& settings, RunResult& result)
{
    PostgenProcess process(row.args, scene.dir.path(), settings);
    bool caught = true;
    if (row.while_hashing) {
        caught = stop_while_hashing(process.pid(), uint64_t(3) << 30);
        if (caught) {
            row.while_hashing(scene);
            ::kill(process.pid(), SIGCONT);
        }
    }
    result = process.wait();
    return caught;
}

TEST(PostgenFaultTest, EveryFaultEndsWithItsStatusAMessageAndNoPartialFile)
{
    const std::optional<TestUser> unprivileged = unprivileged_user();
    for (const FaultRow& row : fault_rows()) {
        SCOPED_TRACE(row.fault);
        RunResult result;
        bool ran = false;
        bool skipped = false;
        // A row that must catch postgen mid-hash tries again if the moment
        // was missed on a busy machine.
        for (int attempt = 0; attempt < 3 && !ran; ++attempt) {
            Scene scene;
            if (!row.arrange(scene)) {
                std::printf("skipped \"%s\": needs root to mount a small tmpfs\n", row.fault);
                skipped = true;
                break;
            }
            RunSettings settings;
            if (row.unprivileged && unprivileged) {
                settings.user = unprivileged;
                give_to(scene.dir / row.config, unprivileged);
            }
            if (!run_row(row, scene, settings, result)) continue;
            ran = true;
            EXPECT_EQ(result.status, row.status) << result.out;
            for (const std::string& message : row.messages) {
                EXPECT_NE(result.out.find(message), std::string::npos) << message << "\nin:\n" << result.out;
            }
            for (const std::string& path : row.absent) {
                EXPECT_FALSE(file_exists(scene.dir / path)) << path << " was left behind";
            }
            EXPECT_EQ(read_file(scene.dir / row.config),
                      row.config_edited ? scene.original_config + kEdit : scene.original_config);
            const std::string config_dir = std::filesystem::path(scene.dir / row.config).parent_path();
            for (const auto& entry : std::filesystem::directory_iterator(config_dir)) {
                EXPECT_EQ(entry.path().filename().string().find(".ini."), std::string::npos)
                    << "temporary file left: " << entry.path();
            }
        }
        if (!ran && !skipped) ADD_FAILURE() << "postgen was never caught while hashing";
    }
}

}  // namespace
