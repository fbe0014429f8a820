#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "replica/loopback_http_server.h"
#include "replica/web_service.h"
#include "tables/site_addresses.h"

namespace marloway {

// The lens site, hub site, web search and link explorer on four loopback
// ports, every answer scripted by the test, every request recorded.
//
// Scripts are looked up by:
// - lens: the name, i.e. the request target after its first "/";
// - hub: the name after "/hub/" (any other hub target gets the default);
// - search: the query text after "q=" exactly as sent (SetSearch), else the
//   same text decoded, "+" as space and %XX as bytes (SetSearchDecoded);
// - explorer: the decoded value of "p=", the page address.
// A script is a list of replies given in turn; the last one repeats. A
// request no script covers gets the service's default, a 404 until
// SetDefault changes it.
class FakeWeb {
 public:
  using Reply = LoopbackHttpServer::Reply;

  struct RecordedRequest {
    WebService service;
    std::string target;            // as on the request line
    std::string raw;               // the whole request as received
    std::uint64_t connection = 0;  // unique per connection across the four services
  };

  FakeWeb();
  ~FakeWeb();
  FakeWeb(const FakeWeb&) = delete;
  FakeWeb& operator=(const FakeWeb&) = delete;

  // Loopback addresses of the four services; the domain marks are
  // "127.0.0.1:<port>" of the lens and hub services. The maker's and
  // product's addresses point at the search service ("/maker", "/product").
  SiteAddresses Addresses() const { return addresses_; }

  void SetLens(std::string name, Reply reply);
  void SetLens(std::string name, std::vector<Reply> replies);
  void SetHub(std::string name, Reply reply);
  void SetHub(std::string name, std::vector<Reply> replies);
  void SetSearch(std::string encoded_query, Reply reply);
  void SetSearch(std::string encoded_query, std::vector<Reply> replies);
  void SetSearchDecoded(std::string query, Reply reply);
  void SetSearchDecoded(std::string query, std::vector<Reply> replies);
  void SetExplorer(std::string page_address, Reply reply);
  void SetExplorer(std::string page_address, std::vector<Reply> replies);
  void SetDefault(WebService service, Reply reply);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(WebService service) const;
  // Forgets the recorded requests; scripts stay.
  void Clear();
  // Wait until at least count requests (since the last Clear) have arrived,
  // in all or at one service; false if the time ran out first.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForRequestsTo(WebService service, std::size_t count,
                         std::chrono::milliseconds timeout) const;

  // Waits until no connection to any of the four services is open; false
  // if the time ran out first.
  bool WaitUntilNoConnectionIsOpen(std::chrono::milliseconds timeout) const;

  // Stops all four services (also done by the destructor); waits, delays and
  // hangs end at once.
  void Stop();

  // Typical pages.
  static std::string FreeLensPage();  // holds "\">Claim this lens</a>"
  static std::string FreeHubPage();   // holds "<h1>Sorry that hub does not exist.</h1>"
  static std::string TakenPage();     // holds neither marker
  // A result page whose result links ("<a href=ADDRESS class=l>") are the
  // given addresses, in order, with other markup between them.
  static std::string SearchPage(const std::vector<std::string>& links);
  // "</strong> of about <strong>" + count + follow; the blank by default ends
  // the count as the worker reads it.
  static std::string ExplorerCountPage(std::string_view count, std::string_view follow = " ");
  static std::string NoInlinksPage();  // holds "<h2>No inlinks found</h2>"

  // Reply shorthands.
  static Reply Page(std::string body) { return Reply::Page(std::move(body)); }
  static Reply Status(int status, std::string body = {}) {
    return Reply::Status(status, std::move(body));
  }
  static Reply Redirect(std::string location, int status = 302) {
    return Reply::Redirect(std::move(location), status);
  }
  static Reply Delayed(Reply reply, std::chrono::milliseconds delay);
  static Reply Hang();
  static Reply Closing(Reply reply);  // with "Connection: close"

 private:
  struct Script {
    std::vector<Reply> replies;
    std::size_t next = 0;
  };

  Reply Answer(WebService service, const LoopbackHttpServer::Request& request);
  static Reply Take(Script& script);
  std::size_t CountLocked(const WebService* service) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::string, Script> lens_;
  std::map<std::string, Script> hub_;
  std::map<std::string, Script> search_raw_;
  std::map<std::string, Script> search_decoded_;
  std::map<std::string, Script> explorer_;
  std::map<WebService, Reply> defaults_;
  std::vector<RecordedRequest> requests_;

  std::vector<std::unique_ptr<LoopbackHttpServer>> servers_;  // by WebService
  SiteAddresses addresses_;
};

}  // namespace marloway
