#include "app/grid_sync.h"

#include "app/grid_model.h"

namespace marloway {

void SyncGrids(SiteTables& tables, GridModel& lens, GridModel& hub) {
  // Taken first and announced after: the views may read the cells, which
  // takes TableLock, as they hear of the change.
  const ChangedCells changed = tables.TakeChanged();
  if (changed[0]) lens.AnnounceChanged(*changed[0]);
  if (changed[1]) hub.AnnounceChanged(*changed[1]);
}

}  // namespace marloway
