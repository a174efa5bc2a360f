// While a menu of the page is open the window shows no tooltip: the tooltip of the element the
// menu opened over would otherwise stay on top of the menu.
import { appWindow } from './shell';

const open = new Set<Element>();

/** Node action for a menu: the window's tooltips are held back from its mount to its removal. */
export function hidesTooltips(node: Element) {
  open.add(node);
  if (open.size === 1) void appWindow.setTooltips(false).catch(() => {});
  return {
    destroy() {
      if (open.delete(node) && open.size === 0) void appWindow.setTooltips(true).catch(() => {});
    },
  };
}
