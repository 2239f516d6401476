/*
 * Holds two process-wide maps from session id to a list, one for posts and one for card images,
 * each behind its own mutex. Readers get a copy through copy_of, and writers replace the whole
 * list through put.
 */
#include "app/studio/social/caches.h"

#include <map>

#include "app/base/mutex.h"

namespace vantora::studio {

namespace {

template <class T>
using Cache = base::Mutex<std::map<std::string, std::vector<T>>>;

// The static is built on the first call, so the start-up order of other statics doesn't matter.
Cache<SocialPost>& content_cache() {
  static Cache<SocialPost> c{"social content cache"};
  return c;
}
Cache<CachedCardImage>& image_cache() {
  static Cache<CachedCardImage> c{"social image cache"};
  return c;
}

template <class T>
std::vector<T> copy_of(Cache<T>& cache, const std::string& id) {
  auto g = cache.lock();
  if (!g) return {};  // a poisoned cache reads as empty
  auto it = (*g)->find(id);
  return it == (*g)->end() ? std::vector<T>{} : it->second;
}

template <class T>
void put(Cache<T>& cache, const std::string& id, std::vector<T> items) {
  // A poisoned lock drops the new items without telling the caller.
  if (auto g = cache.lock()) (**g)[id] = std::move(items);
}

}  // namespace

std::vector<SocialPost> cached_posts(const std::string& id) { return copy_of(content_cache(), id); }
std::vector<CachedCardImage> cached_images(const std::string& id) { return copy_of(image_cache(), id); }
void cache_posts(const std::string& id, std::vector<SocialPost> posts) { put(content_cache(), id, std::move(posts)); }
void cache_images(const std::string& id, std::vector<CachedCardImage> images) {
  put(image_cache(), id, std::move(images));
}

}  // namespace vantora::studio
