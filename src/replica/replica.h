#pragma once

#include <cstdint>
#include <memory>

#include "replica/loopback_http_server.h"
#include "replica/web_service.h"
#include "tables/site_addresses.h"

namespace marloway {

// The four outside services (lens site, hub site, web search, link explorer)
// answered on this machine, one loopback port each, so that the program can
// be shown and tried without the network. The answers follow fixed rules, so
// the same name, keyword or page always gets the same answer:
//
// - Names are taken or free. The names of the first keywords the window
//   offers ("squidoo", "hubpages", "squidoo hubpages" in every written form)
//   have hand-picked answers; any other name is taken or free by a hash of
//   it, about half each, with a few slow answers and a few failures (500)
//   among them. A free lens name gets a page with its claim link, a free hub
//   name the "does not exist" page (some of them with status 404).
// - A search answers about ten result links, some to the lens and hub sites
//   at positions that depend on the query; a few queries get no results and
//   a few fail with 503 (among them "squidoo hubpages" in quotes).
// - The link explorer reports an inlink count, "No inlinks found", a 500, or
//   (for one page of the first keywords) a reply without a status line.
class Replica {
 public:
  // Starts the four services. Throws std::system_error if a loopback port
  // cannot be had.
  Replica();
  ~Replica();
  Replica(const Replica&) = delete;
  Replica& operator=(const Replica&) = delete;

  // Every address points into the replica: the four services, and the
  // maker's and product's pages served by the search service's port. The
  // domain marks are "127.0.0.1:<port>" of the lens and the hub service; the
  // ports are chosen so that neither mark occurs in the other site's
  // addresses.
  SiteAddresses Addresses() const { return addresses_; }

  void Stop();

 private:
  LoopbackHttpServer::Reply Answer(WebService service,
                                   const LoopbackHttpServer::Request& request) const;

  std::unique_ptr<LoopbackHttpServer> lens_;
  std::unique_ptr<LoopbackHttpServer> hub_;
  std::unique_ptr<LoopbackHttpServer> search_;
  std::unique_ptr<LoopbackHttpServer> explorer_;
  SiteAddresses addresses_;
};

// Whether the domain mark "127.0.0.1:<a>" would be found in the addresses of
// "127.0.0.1:<b>" or the other way round (4123 and 41234). Two sites told
// apart by their marks need ports for which this is false.
bool PortMarksOverlap(std::uint16_t a, std::uint16_t b);

}  // namespace marloway
