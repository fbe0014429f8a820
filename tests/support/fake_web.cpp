/*
 * Plays the lens site, the hub site, the search engine and the link explorer on four loopback
 * servers, so that a run needs no outside network. The constructor builds the servers, derives the
 * addresses from their ports and only then starts them. Each request goes through Answer, which
 * records it, wakes waiting tests and picks a scripted reply or the service's default. Scripts,
 * defaults and recorded requests are shared between the tests and the servers' handlers, and
 * mutex_ guards them. The page builders at the end supply the HTML for the replies.
 */
#include "support/fake_web.h"

#include <algorithm>
#include <system_error>

#include "replica/replica.h"

namespace marloway {
namespace {

constexpr WebService kServices[] = {WebService::kLens, WebService::kHub, WebService::kSearch,
                                    WebService::kExplorer};

std::string Wrap(std::string_view title, std::string_view body) {
  return "<html><head><title>" + std::string(title) + "</title></head><body>\n" +
         std::string(body) + "\n</body></html>\n";
}

}  // namespace

FakeWeb::FakeWeb() {
  // Until a test calls SetDefault, a request with no script gets a 404.
  for (WebService service : kServices) defaults_[service] = Reply::Status(404);
  for (WebService service : kServices) {
    // Servers are added in kServices order, and the fixed indexes below rely on it. The two sites
    // are told apart by host and port, so a hub port that overlaps the lens port is dropped and
    // another tried. Attempts run from 0 to 20, so the 21st rejected port throws.
    for (int attempt = 0;; ++attempt) {
      auto server = std::make_unique<LoopbackHttpServer>(
          [this, service](const LoopbackHttpServer::Request& request) {
            return Answer(service, request);
          });
      if (service != WebService::kHub || !PortMarksOverlap(servers_[0]->Port(), server->Port())) {
        servers_.push_back(std::move(server));
        break;
      }
      if (attempt == 20) {
        throw std::system_error(std::make_error_code(std::errc::address_in_use),
                                "no distinct loopback ports");
      }
    }
  }
  const LoopbackHttpServer& lens = *servers_[0];
  const LoopbackHttpServer& hub = *servers_[1];
  const LoopbackHttpServer& search = *servers_[2];
  const LoopbackHttpServer& explorer = *servers_[3];
  addresses_.LensPageBase = lens.Origin() + "/";
  addresses_.LensClaimBase = lens.Origin() + "/lensmaster/claim_lens/";
  addresses_.LensDomainMark = lens.HostPort();
  addresses_.HubPageBase = hub.Origin() + "/hub/";
  addresses_.HubCreateBase = hub.Origin() + "/hubtool/create/name/?title=";
  addresses_.HubDomainMark = hub.HostPort();
  addresses_.SearchQueryBase = search.Origin() + "/search?q=";
  addresses_.LinkExplorerQueryBase = explorer.Origin() + "/search?p=";
  // The maker and product addresses share the search server. They carry no "?q=", so Answer gives
  // them the search default.
  addresses_.MakerSiteAddress = search.Origin() + "/maker/";
  addresses_.ProductSiteAddress = search.Origin() + "/product/";
  // Starting comes last because a handler may run from here on, and it needs the defaults in
  // place.
  for (auto& server : servers_) server->Start();
}

// Stops the servers while the mutex, scripts and request list that their handlers use still exist.
FakeWeb::~FakeWeb() { Stop(); }

void FakeWeb::Stop() {
  for (auto& server : servers_) server->Stop();
}

// The single-reply setters wrap the reply in a vector and call the overload that takes the lock.
// They must not lock themselves, because std::mutex cannot be locked twice by one thread.
void FakeWeb::SetLens(std::string name, Reply reply) {
  SetLens(std::move(name), std::vector{std::move(reply)});
}
void FakeWeb::SetHub(std::string name, Reply reply) {
  SetHub(std::move(name), std::vector{std::move(reply)});
}
void FakeWeb::SetSearch(std::string encoded_query, Reply reply) {
  SetSearch(std::move(encoded_query), std::vector{std::move(reply)});
}
void FakeWeb::SetSearchDecoded(std::string query, Reply reply) {
  SetSearchDecoded(std::move(query), std::vector{std::move(reply)});
}
void FakeWeb::SetExplorer(std::string page_address, Reply reply) {
  SetExplorer(std::move(page_address), std::vector{std::move(reply)});
}

void FakeWeb::SetLens(std::string name, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting a name again replaces its whole script, so the new replies are served from the first
  // one.
  lens_[std::move(name)] = Script{std::move(replies)};
}
void FakeWeb::SetHub(std::string name, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  hub_[std::move(name)] = Script{std::move(replies)};
}
void FakeWeb::SetSearch(std::string encoded_query, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  search_raw_[std::move(encoded_query)] = Script{std::move(replies)};
}
void FakeWeb::SetSearchDecoded(std::string query, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  search_decoded_[std::move(query)] = Script{std::move(replies)};
}
void FakeWeb::SetExplorer(std::string page_address, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  explorer_[std::move(page_address)] = Script{std::move(replies)};
}
void FakeWeb::SetDefault(WebService service, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaults_[service] = std::move(reply);
}

// Serves the replies in order and then repeats the last one. With {503, page}, the calls use index
// 0, then 1, then min(2, 1) = 1 from there on. An empty list gives 404. The caller must hold
// mutex_, since the position moves on.
FakeWeb::Reply FakeWeb::Take(Script& script) {
  if (script.replies.empty()) return Reply::Status(404);
  const std::size_t at = std::min(script.next, script.replies.size() - 1);
  ++script.next;
  return script.replies[at];
}

FakeWeb::Reply FakeWeb::Answer(WebService service, const LoopbackHttpServer::Request& request) {
  const std::string origin = request.OriginForm();
  std::lock_guard<std::mutex> lock(mutex_);
  // Recording comes before the choice of reply, so requests that fall back to a default are
  // counted too. The last field combines connection and service: connection 5 on a service with
  // value 2 gives 5 * 4 + 2 = 22, which keeps equal connection numbers on different servers apart.
  requests_.push_back(RecordedRequest{service, request.target, request.raw,
                                      request.connection * 4 + std::uint64_t(service)});
  arrived_.notify_all();

  auto find = [](std::map<std::string, Script>& scripts, const std::string& key) -> Script* {
    auto it = scripts.find(key);
    return it == scripts.end() ? nullptr : &it->second;
  };
  Script* script = nullptr;
  switch (service) {
    case WebService::kLens: script = find(lens_, origin.substr(1)); break;
    case WebService::kHub:
      // The closing slash matters: "/hub/squidoo" looks up "squidoo", while the create address
      // under "/hubtool/" gets the default.
      if (origin.rfind("/hub/", 0) == 0) script = find(hub_, origin.substr(5));
      break;
    case WebService::kSearch: {
      const std::size_t q = origin.find("?q=");
      if (q != std::string::npos) {
        // The key is everything after "?q=", still encoded. An exact encoded script wins, and the
        // decoded text is tried only when there is none.
        const std::string raw = origin.substr(q + 3);
        script = find(search_raw_, raw);
        if (script == nullptr) script = find(search_decoded_, DecodeQueryComponent(raw));
      }
      break;
    }
    case WebService::kExplorer:
      if (auto p = QueryParameter(request.Query(), "p")) {
        // Scripts are keyed by the plain page address, so the parameter is decoded first and other
        // parameters play no part.
        script = find(explorer_, DecodeQueryComponent(*p));
      }
      break;
  }
  return script != nullptr ? Take(*script) : defaults_[service];
}

std::vector<FakeWeb::RecordedRequest> FakeWeb::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<FakeWeb::RecordedRequest> FakeWeb::RequestsTo(WebService service) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : requests_) {
    if (r.service == service) out.push_back(r);
  }
  return out;
}

// Forgets only the recorded requests. Scripts, their positions and the defaults stay, so a test
// can clear between runs without scripting again.
void FakeWeb::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// The caller must hold mutex_. A null service counts the requests to all services.
std::size_t FakeWeb::CountLocked(const WebService* service) const {
  if (service == nullptr) return requests_.size();
  return std::size_t(
      std::count_if(requests_.begin(), requests_.end(),
                    [&](const RecordedRequest& r) { return r.service == *service; }));
}

// Counts requests since the last Clear, so it returns at once if enough have already arrived, and
// false if the time runs out first.
bool FakeWeb::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return CountLocked(nullptr) >= count; });
}

bool FakeWeb::WaitForRequestsTo(WebService service, std::size_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return CountLocked(&service) >= count; });
}

std::string FakeWeb::FreeLensPage() {
  return Wrap("Lens not found",
              "<h1>Nobody has made this lens yet</h1>\n"
              "<p><a class=\"claim\" href=\"/lensmaster/claim_lens/x\">Claim this lens</a></p>");
}

std::string FakeWeb::FreeHubPage() {
  return Wrap("Hub not found", "<h1>Sorry that hub does not exist.</h1>\n<p>Create it?</p>");
}

std::string FakeWeb::TakenPage() {
  return Wrap("A page", "<h1>All about it</h1>\n<p>Some text, <a href=\"/x\">a link</a>.</p>");
}

// Each link appears twice in its result, as an unquoted href and as cite text, but makes up one
// list item and so one rank.
std::string FakeWeb::SearchPage(const std::vector<std::string>& links) {
  std::string body = "<p>Results</p>\n<ol>\n";
  for (const std::string& link : links) {
    body += "<li class=g><h3 class=r><a href=" + link + " class=l>A result</a></h3>" +
            "<div class=s>snippet <cite>" + link + "</cite></div></li>\n";
  }
  body += "</ol>";
  return Wrap("Search", body);
}

std::string FakeWeb::ExplorerCountPage(std::string_view count, std::string_view follow) {
  return Wrap("Site Explorer",
              "<p>Results <strong>1</strong> - <strong>50</strong> of about <strong>" +
                  std::string(count) + std::string(follow) + "</strong></p>");
}

std::string FakeWeb::NoInlinksPage() {
  return Wrap("Site Explorer", "<h2>No inlinks found</h2>\n<p>Nothing links here.</p>");
}

// Only marks the reply. Answer returns without waiting, so a delay does not hold mutex_ and block
// other requests.
FakeWeb::Reply FakeWeb::Delayed(Reply reply, std::chrono::milliseconds delay) {
  reply.delay = delay;
  return reply;
}

FakeWeb::Reply FakeWeb::Hang() {
  Reply reply;
  reply.hang = true;
  return reply;
}

FakeWeb::Reply FakeWeb::Closing(Reply reply) {
  reply.close = true;
  return reply;
}

// One deadline covers all the servers: with 1000 ms, if the first takes 700, about 300 remain for
// the rest. The remainder is held at 0 or more, so servers reached after the deadline are still
// checked, without waiting.
bool FakeWeb::WaitUntilNoConnectionIsOpen(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& server : servers_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!server->WaitForOpenConnectionsAtMost(0, std::max(left, std::chrono::milliseconds(0))))
      return false;
  }
  return true;
}

}  // namespace marloway
