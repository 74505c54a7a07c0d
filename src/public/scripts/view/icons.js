// The page's icon font holds only the icons the page itself names (the build
// keeps those and writes their names in here). A name from elsewhere, such as
// the icon a user gives a welcome card, is drawn with the whole icon font,
// which the engine loads the first time one is drawn.
/* global KESTRY_ICON_SUBSET */
const pageIcons = typeof KESTRY_ICON_SUBSET === 'string' ? new Set(KESTRY_ICON_SUBSET.split(' ')) : null;

export const WHOLE_FONT_CLASS = 'all-symbols';

// Whether the page's own font lacks `name`. Modules loaded one by one, outside
// the bundle, know no list and draw every name with the page's font.
export function needsWholeIconFont(name) {
  return pageIcons !== null && !pageIcons.has(name.trim());
}
