// The main application view. For now only the frame that later views render into.
export function App() {
  return <main class="vantor-main" data-vantor-view="main" />;
}
