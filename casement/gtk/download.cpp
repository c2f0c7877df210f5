// Downloads on WebKitGTK.
//
// The engine's default (WebKitGTK 2.50.x) saves every download that any document asks for,
// a frame of another site included and with no click, into the download folder (the home
// folder when there is none) under the name the server or page suggests. A shell that hosts
// third-party frames must not let them write files, so here every download is judged:
//
// - The asking document is known by the download request's Referer, which the engine sets
//   from the document that started the navigation; pages cannot set it, only trim it to
//   their origin or leave it out. A blob: download carries none; its address names the
//   origin whose document made the blob, which stands in for the requester. The UI process
//   learns nothing else about the requester (neither "decide-policy" nor the download names
//   the frame), so a download with neither (a data: address; a page with Referrer-Policy
//   "no-referrer"; an https page saving from http) is refused even from the window's own page.
// - The window's download handler judges that address; without a handler, or without an
//   address the URL parser reads, the download is cancelled before it has a destination,
//   so nothing is written.
// - An allowed download goes into the user's download folder under the suggested name made
//   safe (download::safe_file_name), created exclusively: a name that is taken gets the next
//   number, so no existing file is ever replaced.

#include "casement/core/download_name.hpp"
#include "casement/gtk/app_impl.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string>

namespace casement::gtk {

namespace {

using WeakApp = std::weak_ptr<AppImpl>;

// The file made for an allowed download; removed again if the download fails while it is
// still the empty file made here.
struct Placeholder {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// The document that asked for the download: the request's Referer; without one, for a blob:
// address, the origin that made the blob (only its own documents can).
std::optional<url::Url> requester_of(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    if (request == nullptr) {
        return std::nullopt;
    }
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referer =
        headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    if (referer != nullptr) {
        auto parsed = url::parse(referer);
        return parsed ? std::optional<url::Url>(std::move(parsed).value()) : std::nullopt;
    }
    const char* uri = webkit_uri_request_get_uri(request);
    auto address = url::parse(uri != nullptr ? uri : "");
    if (!address || address->scheme() != "blob") {
        return std::nullopt;
    }
    auto maker = url::parse(address->pathname());
    return maker ? std::optional<url::Url>(std::move(maker).value()) : std::nullopt;
}

bool allowed(const WindowImpl* window, const std::optional<url::Url>& requester) {
    if (window == nullptr || !window->on_download || !requester) {
        return false;
    }
    try {
        return window->on_download(*requester);
    } catch (const std::exception&) {
        return false; // a failing handler saves nothing
    }
}

std::string download_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        return folder;
    }
    GCharPtr fallback{g_build_filename(g_get_home_dir(), "Downloads", nullptr)};
    return fallback.get();
}

// Creates the first free numbered name for `suggested` in the download folder.
Result<Placeholder> make_placeholder(const char* suggested) {
    const std::string folder = download_folder();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        return Error{"cannot create the download folder " + folder + ": " + g_strerror(errno)};
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return Error{"cannot open the download folder " + folder + ": " + g_strerror(errno)};
    }
    const std::string name = download::safe_file_name(suggested != nullptr ? suggested : "");
    Result<Placeholder> made = Error{"every name like " + name + " is taken in " + folder};
    for (unsigned n = 0; n <= download::MAX_NUMBERED; ++n) {
        const std::string candidate = download::numbered_name(name, n);
        // O_EXCL: an existing file (or link) of that name is never opened, let alone replaced.
        const int fd = openat(dir, candidate.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            made = Error{"cannot create " + candidate + " in " + folder + ": " + g_strerror(errno)};
            break;
        }
        struct stat info {};
        (void)fstat(fd, &info); // zero identity: the placeholder is then never removed
        close(fd);
        GCharPtr path{g_build_filename(folder.c_str(), candidate.c_str(), nullptr)};
        made = Placeholder{path.get(), info.st_dev, info.st_ino};
        break;
    }
    close(dir);
    return made;
}

void remove_if_unused(const Placeholder& placeholder) {
    struct stat info {};
    if (placeholder.inode != 0 && lstat(placeholder.path.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && info.st_size == 0 && info.st_dev == placeholder.device &&
        info.st_ino == placeholder.inode) {
        (void)unlink(placeholder.path.c_str()); // a leftover empty file; nothing else to do
    }
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* app = static_cast<WeakApp*>(data);
    auto placeholder = make_placeholder(suggested);
    if (!placeholder) {
        if (const auto locked = app->lock()) {
            report_note(*locked, "download-failed", placeholder.error().message);
        }
        webkit_download_cancel(download);
        return TRUE;
    }
    auto* kept = new Placeholder(std::move(placeholder).value());
    connect_owned(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer held) {
                      remove_if_unused(*static_cast<Placeholder*>(held));
                  }),
                  kept);
    // Overwriting is allowed only because the destination is the empty file made above.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, kept->path.c_str());
    return TRUE;
}

gboolean on_refused_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download); // no destination is ever set
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    const auto app = static_cast<WeakApp*>(data)->lock();
    if (!app) {
        webkit_download_cancel(download);
        return;
    }
    const auto window = window_of(*app, webkit_download_get_web_view(download));
    const auto requester = requester_of(download);
    if (!allowed(window.get(), requester)) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_refused_destination),
                         nullptr);
        webkit_download_cancel(download);
        report_note(
            *app, "download-refused",
            "a download asked for by " +
                (requester ? requester->origin() : std::string("a document of unknown address")) +
                " was refused");
        return;
    }
    connect_owned(download, "decide-destination", G_CALLBACK(on_decide_destination),
                  new WeakApp(app));
}

} // namespace

void watch_downloads(const std::shared_ptr<AppImpl>& app) {
    connect_owned(app->web_context.get(), "download-started", G_CALLBACK(on_download_started),
                  new WeakApp(app));
}

} // namespace casement::gtk
