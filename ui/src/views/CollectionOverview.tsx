import { Placeholder } from '../components/Placeholder';

// Placeholder until the collection overview lands.
export function CollectionOverview({ collectionId }: { collectionId: string }) {
  return (
    <Placeholder name="Collection overview" testId="collection-overview">
      <span className="text-xs">{collectionId}</span>
    </Placeholder>
  );
}
