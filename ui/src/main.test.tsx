import { expect, it } from "vitest";
import { mount } from "./main";

it("renders the main view into the page's root element", () => {
  document.body.innerHTML = '<div id="root"></div>';
  expect(mount(document.getElementById("root"))).toBe(true);
  expect(document.querySelector('#root > main[data-vantor-view="main"]')).not.toBeNull();
});
