// What assistive tools see of a flat list view: the list and one item per
// row, made when a tool asks for it and kept by row. Appending rows costs
// nothing here, however many rows a tool has read: only a removal or reset
// drops the items it shifts. (Qt's own interface for item views re-indexes
// every item a tool ever read on each inserted row, which made a long list
// that grows one row at a time slow down to seconds per call.)
#pragma once

class QAbstractItemView;

namespace batchping {

// Makes views of the given class (by its meta-object's class name) use this
// interface; their model must be a flat list (one column, no children).
// Called once at start-up per class, before the first view is shown.
void UseFlatListAccessibility(const char* className);

}  // namespace batchping
