#include "app/presentations/store.h"

namespace vantora::presentations {

Result<std::vector<PresentationSummary>> list_presentations(db::Connection& db) {
  return db.query_map(
      "SELECT id, name, created_at, updated_at, slide_count, thumb FROM presentations "
      "ORDER BY updated_at DESC, name ASC",
      {}, [](const db::Row& r) -> Result<PresentationSummary> {
        PresentationSummary p;
        auto id = r.get<std::string>(0);
        if (!id) return fail(id.error());
        p.id = std::move(*id);
        auto name = r.get<std::string>(1);
        if (!name) return fail(name.error());
        p.name = std::move(*name);
        auto created = r.get<std::string>(2);
        if (!created) return fail(created.error());
        p.created_at = std::move(*created);
        auto updated = r.get<std::string>(3);
        if (!updated) return fail(updated.error());
        p.updated_at = std::move(*updated);
        auto slides = r.get<int64_t>(4);
        if (!slides) return fail(slides.error());
        p.slide_count = *slides;
        auto thumb = r.get<std::optional<std::string>>(5);
        if (!thumb) return fail(thumb.error());
        p.thumb = std::move(*thumb);
        return p;
      });
}

}  // namespace vantora::presentations
