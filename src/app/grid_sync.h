#pragma once

#include "tables/site_tables.h"

namespace marloway {

class GridModel;

// Brings both grids up to their tables: takes the changes the tables
// recorded since the last time and tells each grid which of its rows they
// touched. The grids read the cells themselves when they paint, so nothing
// is copied, however many cells a change covers. On the window's thread.
void SyncGrids(SiteTables& tables, GridModel& lens, GridModel& hub);

}  // namespace marloway
