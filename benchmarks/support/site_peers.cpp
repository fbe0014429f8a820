/*
 * Configures two local nginx servers: one answers the site pages from fixed strings, the other
 * forwards requests to it over kept connections. Each Prepare writes nginx.conf into the peer's
 * own directory and returns the command line that uses it. Both configurations begin with
 * SitePagesPeer::Preamble, which leaves the http block open for them to add a server and close it.
 */
#include "site_peers.h"

#include <sstream>

namespace marloway::bench {

SitePagesPeer::SitePagesPeer() : PeerProcess("/usr/sbin/nginx", "nginx") { Launch(); }

// The pid file, error log and temporary paths all lie under `d`, which goes in unquoted and so
// must hold no spaces or semicolons. With the daemon off, the started process itself stays the
// nginx master.
std::string SitePagesPeer::Preamble(const std::string& d) {
  std::ostringstream conf;
  conf << "daemon off;\nuser root;\nworker_processes 4;\npid " << d << "/nginx.pid;\n"
       << "error_log " << d << "/error.log;\n"
       << "events { worker_connections 4096; }\n"
       << "http {\n  access_log off;\n  default_type text/html;\n"
       << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
       << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
       << "  scgi_temp_path " << d << "/scgi;\n"
       << "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n";
  return conf.str();
}

std::vector<std::string> SitePagesPeer::Prepare(int port) {
  const std::string& d = Dir();
  const std::string filler(300, '.');
  std::ostringstream conf;
  // The longer prefix wins, so /hub/ paths never reach "/". In either location a path ending in 4
  // takes the first return, while one ending in 7 or a letter falls through to the second.
  conf << Preamble(d) << "  server {\n    listen 127.0.0.1:" << port << " backlog=4096;\n"
       << "    location /hub/ {\n"
       << "      if ($uri ~ \"[02468]$\") { return 200 '<html><body><h1>Sorry that hub does not "
          "exist.</h1><p>"
       << filler << "</p></body></html>'; }\n"
       << "      return 200 '<html><body><h1>A hub</h1><p>" << filler << "</p></body></html>';\n"
       << "    }\n"
       << "    location / {\n"
       << "      if ($uri ~ \"[02468]$\") { return 200 '<html><body><p><a href=\"/claim\">Claim "
          "this lens</a></p><p>"
       << filler << "</p></body></html>'; }\n"
       << "      return 200 '<html><body><h1>A lens</h1><p>" << filler << "</p></body></html>';\n"
       << "    }\n  }\n}\n";
  WriteFile("nginx.conf", conf.str());
  // -e names the log for errors met before the configuration is read.
  return {"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"};
}

ForwardProxyPeer::ForwardProxyPeer(int sitePort)
    : PeerProcess("/usr/sbin/nginx", "nginx"), sitePort_(sitePort) {
  // sitePort_ is already set here, and Prepare writes it into the configuration.
  Launch();
}

std::vector<std::string> ForwardProxyPeer::Prepare(int port) {
  const std::string& d = Dir();
  std::ostringstream conf;
  // Connections to the sites are reused only with HTTP/1.1 and a cleared Connection header. Host
  // is passed on as the client sent it, since nginx would otherwise send "sites".
  conf << SitePagesPeer::Preamble(d) << "  upstream sites {\n    server 127.0.0.1:" << sitePort_
       << ";\n    keepalive 512;\n  }\n"
       << "  server {\n    listen 127.0.0.1:" << port << " backlog=4096;\n"
       << "    location / {\n      proxy_pass http://sites;\n      proxy_http_version 1.1;\n"
       << "      proxy_set_header Connection \"\";\n      proxy_set_header Host $http_host;\n"
       << "    }\n  }\n}\n";
  WriteFile("nginx.conf", conf.str());
  return {"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"};
}

}  // namespace marloway::bench
