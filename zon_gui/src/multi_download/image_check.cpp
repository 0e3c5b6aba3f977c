// Checking a batch's images; see image_check.h.
#include "image_check.h"

#include <glib.h>

#include <memory>

#include "main_loop_post.h"
#include "text_parse.h"

namespace {

struct Job {
  std::vector<ImageToCheck> images;
  std::function<void(const ImageCheckResult &)> done;
};

// Takes over the Job that check_images_async allocated. The posted closure shares it, so the
// images and the callback live until both this thread and the main loop are done with them.
gpointer check_on_thread(gpointer data) {
  std::shared_ptr<Job> job(static_cast<Job *>(data));
  auto result = std::make_shared<ImageCheckResult>(check_images(job->images));
  post_to_main_loop([job, result] { job->done(*result); });
  return nullptr;
}

std::string problem(const std::string &file, const std::string &what) {
  return display_file_name(file) + ": " + what;
}

}  // namespace

ImageCheckResult check_images(const std::vector<ImageToCheck> &images) {
  ImageCheckResult result;
  for (const ImageToCheck &image : images) {
    if (result.stamps.count(image.file)) continue;
    std::string error;
    // Without an expected digest or a wish for one, the stamp is enough, and the file gets no
    // entry in sha256.
    if (image.expected_sha256.empty() && !image.want_sha256) {
      FileStamp stamp;
      if (file_stamp(image.file, &stamp, &error)) {
        result.stamps[image.file] = stamp;
      } else {
        result.problems.push_back(problem(image.file, error));
      }
      continue;
    }
    FileFingerprint fingerprint;
    if (!file_fingerprint(image.file, &fingerprint, &error)) {
      result.problems.push_back(problem(image.file, error));
    } else if (!image.expected_sha256.empty() && fingerprint.sha256_hex != image.expected_sha256) {
      // The digests are compared as text, so letter case counts. A mismatch leaves the file out of
      // both stamps and sha256.
      result.problems.push_back(problem(image.file, "SHA-256 is " + fingerprint.sha256_hex +
                                                        " but the recipe expects " +
                                                        image.expected_sha256));
    } else {
      result.stamps[image.file] = fingerprint.stamp;
      result.sha256[image.file] = fingerprint.sha256_hex;
    }
  }
  // An empty list of images gives no problems and so counts as ok.
  result.ok = result.problems.empty();
  return result;
}

void check_images_async(std::vector<ImageToCheck> images,
                        std::function<void(const ImageCheckResult &result)> done) {
  // The thread owns the job from here on. Dropping the thread handle does not stop the thread; it
  // ends by itself, and its result arrives through the main loop.
  auto *job = new Job{std::move(images), std::move(done)};
  g_thread_unref(g_thread_new("image_check", check_on_thread, job));
}
