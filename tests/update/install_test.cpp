// The download and verification before a swap, against a loopback update host and releases signed
// with minisign: every failure leaves no ".new" file, and a good release is left in place.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "http_server.h"
#include "release.h"
#include "update/install.h"

namespace {

namespace fs = std::filesystem;
using tarnovel::test::HttpServer;
using tarnovel::test::readFile;
using tarnovel::test::Reply;
using tarnovel::test::SigningKey;
using tarnovel::test::TempDir;
using tarnovel::test::writeFile;
using tarnovel::update::downloadUpdate;
using tarnovel::update::InstallSettings;

// Runs downloadUpdate against a scripted host and checks its result, the ".new" file and the
// untouched executable. The two signing keys are made once for the suite, since each needs a run
// of minisign, while the folder, the executable and the server are new for each test. A typical
// test signs content with signedRelease, routes the file and its ".minisig", and then calls
// downloadUpdate with settings that name 1.7 as the current version. A signed 1.8 therefore counts
// as newer.
class DownloadUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new TempDir;
        release_ = new SigningKey(keys_->path());
        // SigningKey uses fixed file names and overwrites them, so a second key in the same folder
        // would replace the first one's secret file.
        fs::create_directory(keys_->path() / "other");
        other_ = new SigningKey(keys_->path() / "other");
    }
    static void TearDownTestSuite() {
        delete other_;
        delete release_;
        delete keys_;
    }

    void SetUp() override {
        // The space and both kinds of quote in these names check that the path is carried through
        // literally.
        fs::create_directory(dir_.path() / "app dir 'quoted'");
        exe_ = dir_.path() / "app dir 'quoted'" / "Tarnovel \"Web\"";
        writeFile(exe_, "the running program");
        newFile_ = exe_.string() + ".new";
    }

    // A release file beside the test's files, and its signature text.
    std::string signedRelease(const std::string& content, const std::string& comment, const SigningKey& key,
                              bool legacy = false) {
        // Each call overwrites the same release.bin. Signatures made earlier stay usable because
        // sign returns their text, not a path.
        const fs::path file = dir_.path() / "release.bin";
        writeFile(file, content);
        return key.sign(file, comment, legacy);
    }

    InstallSettings settings() const { return {release_->publicKey(), "1.7"}; }

    static TempDir* keys_;
    static SigningKey* release_;
    static SigningKey* other_;
    TempDir dir_;
    fs::path exe_;
    fs::path newFile_;
    HttpServer host_;
    // 300,011 bytes, enough to cut the transfer after 1000, with a distinct ending that shows the
    // tail arrived too.
    const std::string release_content_ = std::string(300000, 'x') + "new program";
};

TempDir* DownloadUpdate::keys_ = nullptr;
SigningKey* DownloadUpdate::release_ = nullptr;
SigningKey* DownloadUpdate::other_ = nullptr;

TEST_F(DownloadUpdate, AGoodReleaseIsLeftBesideTheExecutable) {
    host_.route("/Tarnovel-1.8", Reply{200, release_content_});
    host_.route("/Tarnovel-1.8.minisig", Reply{200, signedRelease(release_content_, "version=1.8 file=Tarnovel", *release_)});
    // A stale file must be replaced, not appended to or taken as a reason to refuse; the exact
    // comparison below would show leftover bytes.
    writeFile(newFile_, "left over from an earlier attempt");

    const auto got = downloadUpdate(host_.url("/Tarnovel-1.8"), exe_, settings());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, newFile_);
    EXPECT_EQ(readFile(newFile_), release_content_);
    EXPECT_EQ(readFile(exe_), "the running program");
}

TEST_F(DownloadUpdate, FollowsARedirectToTheRealFile) {
    host_.route("/latest", Reply{302, "", {{"Location", host_.url("/Tarnovel-1.8")}}});
    host_.route("/Tarnovel-1.8", Reply{200, release_content_});
    // The signature is reachable both beside the redirecting address and beside the final one, so
    // this test does not settle which of the two downloadUpdate asks for.
    host_.route("/latest.minisig", Reply{302, "", {{"Location", host_.url("/Tarnovel-1.8.minisig")}}});
    host_.route("/Tarnovel-1.8.minisig", Reply{200, signedRelease(release_content_, "version=1.8", *release_)});

    const auto got = downloadUpdate(host_.url("/latest"), exe_, settings());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(readFile(newFile_), release_content_);
}

TEST_F(DownloadUpdate, FailuresLeaveNoNewFile) {
    const std::string good = signedRelease(release_content_, "version=1.8 file=Tarnovel", *release_);
    const std::string tampered = [&] {
        std::string s = good;  // the trusted comment changed after signing
        // The new text has the same 11 characters in length, and the file's own signature is left
        // alone, so only the second signature, the one that covers the trusted comment, can fail.
        s.replace(s.find("version=1.8"), 11, "version=9.9");
        return s;
    }();
    struct Case {
        const char* label;
        Reply file;
        std::optional<std::string> signature;  // none: the .minisig address answers 404
        // Differs from the suite's release key only in the last two rows, which configure an empty
        // and a malformed key.
        std::string publicKey;
        std::string error;                     // the whole error text, or with a trailing '*' its start
    };
    const std::string key = release_->publicKey();
    const std::string verification = "the download failed verification: ";
    // Each row spoils one thing and leaves the rest valid, so the expected text shows which check
    // refused it. The status 500 row, for instance, carries the real release and a good signature,
    // so only the status can reject it. The oversized row sends a single byte but announces 257 <<
    // 20 = 269,484,032, above the limit of 268,435,456, so no large body is needed.
    const Case cases[] = {
        {"404", Reply{404, "<html>gone</html>"}, good, key, "download failed with status 404"},
        {"500 with the release as body", Reply{500, release_content_}, good, key, "download failed with status 500"},
        {"redirect to a 404", Reply{302, "", {{"Location", host_.url("/missing")}}}, good, key,
         "download failed with status 404"},
        {"connection cut half-way", Reply{200, release_content_, {}, 1000}, good, key, "transfer closed with *"},
        {"larger than 256 MiB", Reply{.body = "x", .announced = (257LL << 20)}, good, key, "Maximum file size exceeded*"},
        {"no signature", Reply{200, release_content_}, std::nullopt, key, verification + "no signature was found at *"},
        {"garbage signature", Reply{200, release_content_}, "not a signature", key,
         verification + "the signature file is malformed"},
        {"file changed after signing", Reply{200, release_content_ + "!"}, good, key,
         verification + "the signature does not match the file"},
        {"trusted comment changed", Reply{200, release_content_}, tampered, key,
         verification + "the signature of the trusted comment does not match"},
        {"another key", Reply{200, release_content_}, signedRelease(release_content_, "version=1.8", *other_), key,
         verification + "the file is signed with a different key"},
        {"legacy Ed signature", Reply{200, release_content_}, signedRelease(release_content_, "version=1.8", *release_, true),
         key, verification + "the signature is of the legacy kind that does not hash the file; only prehashed signatures are accepted"},
        {"signed version equal", Reply{200, release_content_}, signedRelease(release_content_, "version=1.7", *release_), key,
         verification + "the signed version 1.7 is not newer than 1.7"},
        {"signed version older", Reply{200, release_content_}, signedRelease(release_content_, "version=1.6 file=T", *release_),
         key, verification + "the signed version 1.6 is not newer than 1.7"},
        {"no version in the trusted comment", Reply{200, release_content_},
         signedRelease(release_content_, "file=Tarnovel", *release_), key, verification + "the trusted comment names no version"},
        {"no key configured", Reply{200, release_content_}, good, "", verification + "no update key is configured"},
        {"a key that is no key", Reply{200, release_content_}, good, "RWQ=",
         verification + "the configured update key is not a minisign public key"},
    };
    for (const Case& c : cases) {
        host_.route("/file", c.file);
        // Routes persist between rows, so the signature route is set again each time; otherwise a
        // row without a signature would be served the one from the row before.
        if (c.signature) host_.route("/file.minisig", Reply{200, *c.signature});
        else host_.route("/file.minisig", Reply{404, "not here"});

        const auto got = downloadUpdate(host_.url("/file"), exe_, {c.publicKey, "1.7"});
        ASSERT_FALSE(got) << c.label;
        const std::string& e = got.error().message;
        // For "transfer closed with *" only the first 21 characters are compared, because the rest
        // of the client's message varies.
        if (c.error.back() == '*') EXPECT_EQ(e.substr(0, c.error.size() - 1), c.error.substr(0, c.error.size() - 1)) << c.label;
        else EXPECT_EQ(e, c.error) << c.label;
        // Checked inside the loop, so a file left by one row is reported under that row's label
        // and cannot hide behind a later one.
        EXPECT_FALSE(fs::exists(newFile_)) << c.label;
        EXPECT_EQ(readFile(exe_), "the running program") << c.label;
    }
}

TEST_F(DownloadUpdate, AFullDiskGivesTheSystemsErrorAndLeavesNoNewFile) {
    host_.route("/file", Reply{200, release_content_});
    fs::create_symlink("/dev/full", newFile_);  // every write fails with "No space left on device"
    // The host has no "/file.minisig" route, so the write error must be reported ahead of any
    // complaint about a missing signature.
    const auto got = downloadUpdate(host_.url("/file"), exe_, settings());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "cannot write " + newFile_.string() + ": No space left on device");
    // symlink_status looks at the link itself and not at /dev/full, so this shows that the link is
    // gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(newFile_)));
}

TEST_F(DownloadUpdate, UnusableAddressesGiveTheClientsError) {
    // An unsupported scheme, a port where no server is expected and a string that is no URL. The
    // wording is the client's own, so the test asks only that there is some.
    for (const char* url : {"ftp://127.0.0.1/file", "http://127.0.0.1:1/file", "not an address"}) {
        const auto got = downloadUpdate(url, exe_, settings());
        ASSERT_FALSE(got) << url;
        EXPECT_FALSE(got.error().message.empty()) << url;
        EXPECT_FALSE(fs::exists(newFile_)) << url;
    }
}

// The executable's folder may not be written by the user running the program, as when it was
// installed by a package (root is first made an ordinary user, since root may write anywhere).
TEST_F(DownloadUpdate, AFolderThatCannotBeWrittenAsksForTheNewPackage) {
    host_.route("/file", Reply{200, release_content_});
    host_.route("/file.minisig", Reply{200, signedRelease(release_content_, "version=1.8", *release_)});
    // mkdtemp makes the folder for its owner alone; the child's other user needs search permission
    // here to reach the program's folder at all.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(exe_.parent_path(), fs::perms(0555));

    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // Giving up root cannot be undone, so it happens in a child. The server's threads exist only
    // in the parent, which goes on answering the child's requests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipefd[0]);
        // The group goes first, because after setuid the process would no longer have the right to
        // change it. Exit codes 2 and 3 keep a broken setup apart from an answer by
        // downloadUpdate.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        const auto got = downloadUpdate(host_.url("/file"), exe_, settings());
        const std::string answer = got ? std::string("no error") : got.error().message;
        if (write(pipefd[1], answer.data(), answer.size()) < 0) _exit(3);
        // _exit skips the destructors, which in the child would remove the shared folder and join
        // a server thread that does not exist there.
        _exit(0);
    }
    // The read loop ends only when no write end is open, so the parent must close its own.
    close(pipefd[1]);
    std::string answer;
    char buf[512];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    EXPECT_EQ(answer, "the program folder is not writable: install the new package");
    EXPECT_FALSE(fs::exists(newFile_));
}

}  // namespace
