#include "scan/options.h"

#include <string_view>

#include "scan/glob.h"

namespace scan {

namespace {

bool ParseJobs(std::string_view text, unsigned& jobs) {
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > MostJobs) return false;
  jobs = value;
  return true;
}

// "K/N" with 1 <= K <= N.
bool ParseShard(std::string_view text, unsigned& shard, unsigned& shards) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const auto number = [](std::string_view digits, unsigned& value) {
    if (digits.empty() || digits.size() > 9) return false;
    value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
  };
  return number(text.substr(0, slash), shard) && number(text.substr(slash + 1), shards) &&
         shard >= 1 && shard <= shards;
}

// What a long option that takes a value was given: after '=', or the next argument.
struct Cursor {
  const std::vector<std::string>& arguments;
  std::size_t next = 0;
};

std::string TakeValue(Cursor& at, std::string_view option, std::string_view attached,
                      bool has_attached, std::string& value) {
  if (has_attached) {
    value.assign(attached);
    return {};
  }
  if (at.next >= at.arguments.size()) {
    return "option '" + std::string(option) + "' requires an argument";
  }
  value = at.arguments[at.next++];
  return {};
}

std::string Long(Cursor& at, std::string_view word, Options& options) {
  const std::size_t equals = word.find('=');
  const std::string_view name = word.substr(0, equals);
  const bool has_value = equals != std::string_view::npos;
  const std::string_view attached = has_value ? word.substr(equals + 1) : std::string_view{};
  const auto flag = [&](bool& set) -> std::string {
    if (has_value) return "option '" + std::string(name) + "' doesn't allow an argument";
    set = true;
    return {};
  };
  if (name == "--help") return flag(options.help);
  if (name == "--version") return flag(options.version);
  if (name == "--json") return flag(options.json);
  if (name == "--sfv") return flag(options.sfv);
  if (name == "--quiet") return flag(options.quiet);
  if (name == "--dereference") return flag(options.follow_links);
  if (name == "--containers") return flag(options.containers);
  if (name == "--null") return flag(options.null_ended);
  if (name == "--no-progress") return flag(options.no_progress);
  std::string value;
  if (name == "--include" || name == "--exclude") {
    if (std::string error = TakeValue(at, name, attached, has_value, value); !error.empty()) {
      return error;
    }
    (name == "--include" ? options.includes : options.excludes).push_back(value);
    return {};
  }
  if (name == "--files-from") {
    if (std::string error = TakeValue(at, name, attached, has_value, value); !error.empty()) {
      return error;
    }
    options.files_from = value;
    return value.empty() ? "option '--files-from' requires a FILE" : std::string();
  }
  if (name == "--shard") {
    if (std::string error = TakeValue(at, name, attached, has_value, value); !error.empty()) {
      return error;
    }
    if (!ParseShard(value, options.shard, options.shards)) return "invalid shard: '" + value + "'";
    return {};
  }
  if (name == "--jobs") {
    if (std::string error = TakeValue(at, name, attached, has_value, value); !error.empty()) {
      return error;
    }
    if (!ParseJobs(value, options.jobs)) return "invalid number of jobs: '" + value + "'";
    return {};
  }
  return "unrecognized option '" + std::string(word) + "'";
}

// A cluster of short options, "-qL" or "-j4" or "-j 4".
std::string Short(Cursor& at, std::string_view word, Options& options) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    switch (word[k]) {
      case 'q':
        options.quiet = true;
        break;
      case 'L':
        options.follow_links = true;
        break;
      case '0':
        options.null_ended = true;
        break;
      case 'j': {
        std::string value(word.substr(k + 1));
        if (value.empty()) {
          if (at.next >= at.arguments.size()) return "option requires an argument -- 'j'";
          value = at.arguments[at.next++];
        }
        if (!ParseJobs(value, options.jobs)) return "invalid number of jobs: '" + value + "'";
        return {};
      }
      default:
        return std::string("invalid option -- '") + word[k] + "'";
    }
  }
  return {};
}

}  // namespace

std::string ParseOptions(const std::vector<std::string>& arguments, Options& options) {
  Cursor at{arguments};
  bool options_end = false;
  while (at.next < arguments.size()) {
    const std::string& word = arguments[at.next++];
    if (options_end || word.size() < 2 || word[0] != '-') {
      options.paths.push_back(word);
      continue;
    }
    std::string error;
    if (word == "--") {
      options_end = true;
    } else if (word[1] == '-') {
      error = Long(at, word, options);
    } else {
      error = Short(at, word, options);
    }
    if (!error.empty()) return error;
  }
  if (options.help || options.version) return {};
  if (options.json && options.sfv) return "--json and --sfv given together";
  const bool listed = !options.files_from.empty();
  if (listed && !options.paths.empty()) return "PATH given with --files-from";
  if (!listed && (options.null_ended || options.shards > 0)) {
    return std::string(options.null_ended ? "-0" : "--shard") + " given without --files-from";
  }
  if (!listed && options.paths.empty()) return "no PATH given";
  return {};
}

std::vector<std::string> ListedNames(std::string_view list, const Options& options) {
  const char end = options.null_ended ? '\0' : '\n';
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t stop = list.find(end, at);
    if (stop == std::string_view::npos) stop = list.size();
    if (stop > at) names.emplace_back(list.substr(at, stop - at));  // an empty name names nothing
    at = stop + 1;
  }
  if (options.shards == 0) return names;
  const std::uint64_t count = names.size();
  const std::uint64_t first = count * (options.shard - 1) / options.shards;
  const std::uint64_t last = count * options.shard / options.shards;
  return {names.begin() + static_cast<std::ptrdiff_t>(first),
          names.begin() + static_cast<std::ptrdiff_t>(last)};
}

bool IsSelected(const Options& options, const std::string& name) {
  bool included = options.includes.empty();
  for (const std::string& pattern : options.includes)
    included = included || MatchesGlob(pattern, name);
  if (!included) return false;
  for (const std::string& pattern : options.excludes) {
    if (MatchesGlob(pattern, name)) return false;
  }
  return true;
}

}  // namespace scan
