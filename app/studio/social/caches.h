#pragma once
// The last generated posts and card images of each social export session,
// kept in memory for the saving commands; nothing of them goes to disk.
// Each cache has its own lock, held only for one copy in or out.
#include <cstdint>
#include <string>
#include <vector>

#include "app/studio/extractive/extractive.h"

namespace vantora::studio {

// One text post as the summariser makes it.
using SocialPost = TextPost;

struct CachedCardImage {
  std::string reference;
  uint64_t variation = 0;
  std::string png;
  bool operator==(const CachedCardImage&) const = default;
};

// Copies; an unknown session gives an empty list.
std::vector<SocialPost> cached_posts(const std::string& session_id);
std::vector<CachedCardImage> cached_images(const std::string& session_id);
// Replaces the session's entry.
void cache_posts(const std::string& session_id, std::vector<SocialPost> posts);
void cache_images(const std::string& session_id, std::vector<CachedCardImage> images);

}  // namespace vantora::studio
